/*
 * Adapts a Tap to the interface the output pulls from, so equalised samples can be taken singly or
 * in blocks while format, length and seek calls pass through to the decoder.
 */
#include "player/tap_source.h"

#include "player/tap.h"

namespace vt {

namespace {

// A Tap as the output's sample source.
class TapSource final : public SampleSource {
 public:
  explicit TapSource(Tap tap) : tap_(std::move(tap)) {}

  std::optional<std::int16_t> next() override { return tap_.next(); }
  // A count below n means the decoder ran out; the bound is tested first, so no sample is pulled
  // without a slot for it.
  std::size_t read(std::int16_t* out, std::size_t n) override {
    std::size_t i = 0;
    while (i < n && tap_.next_into(out[i])) ++i;
    return i;
  }
  std::size_t current_frame_len() const override { return tap_.current_frame_len(); }
  std::uint16_t channels() const override { return tap_.channels(); }
  std::uint32_t sample_rate() const override { return tap_.sample_rate(); }
  std::optional<Duration> total_duration() const override { return tap_.total_duration(); }
  // An empty result means the seek succeeded; otherwise it carries the error's text.
  std::optional<std::string> try_seek(Duration pos) override {
    auto err = tap_.try_seek(pos);
    if (err) return std::move(err->text);
    return std::nullopt;
  }
  std::shared_ptr<ReadInterrupt> read_interrupt() const override { return tap_.read_interrupt(); }

 private:
  Tap tap_;
};

}  // namespace

// The decoder and equaliser state must not be null, as the Tap constructor uses both at once.
std::unique_ptr<SampleSource> make_tap_source(std::unique_ptr<ByteDecoder> decoder,
                                              std::shared_ptr<VizRing> viz_ring,
                                              std::shared_ptr<std::atomic<bool>> alive,
                                              std::shared_ptr<EqShared> eq) {
  return std::make_unique<TapSource>(
      Tap(std::move(decoder), std::move(viz_ring), std::move(alive), std::move(eq)));
}

}  // namespace vt
