#pragma once
// The sample source the output plays: a decoder's samples through the
// equaliser, with each frame mixed to mono for the visualisers.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "decode/byte_decoder.h"
#include "player/eq.h"
#include "player/viz_ring.h"

namespace vt {

// While set, a song's Taps feed the visualiser ring.
using AliveFlag = std::shared_ptr<std::atomic<bool>>;

class Tap {
 public:
  static constexpr std::size_t kBatch = 512;

  Tap(std::unique_ptr<ByteDecoder> decoder, std::shared_ptr<VizRing> viz_ring, AliveFlag alive,
      std::shared_ptr<EqShared> eq);

  // The next output sample, or nothing once the decoder has no more.
  std::optional<std::int16_t> next() {
    std::int16_t s = 0;
    if (next_into(s)) return s;
    return std::nullopt;
  }
  // The same, without building an optional in the per-sample path: false at
  // the end.
  bool next_into(std::int16_t& out);

  // Passed to the decoder unchanged.
  std::size_t current_frame_len() const { return decoder_->current_frame_len(); }
  std::uint16_t channels() const { return decoder_->channels(); }
  std::uint32_t sample_rate() const { return decoder_->sample_rate(); }
  std::optional<ByteDecoder::Duration> total_duration() const { return decoder_->total_duration(); }
  std::optional<SeekError> try_seek(ByteDecoder::Duration pos) { return decoder_->try_seek(pos); }
  const std::shared_ptr<ReadInterrupt>& read_interrupt() const { return decoder_->read_interrupt(); }

  // Rereads the setting and rebuilds every channel's filters from scratch.
  void rebuild_eq();

 private:
  void flush_or_drop();

  std::unique_ptr<ByteDecoder> decoder_;
  std::shared_ptr<VizRing> viz_ring_;
  AliveFlag alive_;
  std::shared_ptr<EqShared> eq_;
  std::vector<std::array<Biquad, kEqBands>> filters_;
  std::vector<float> batch_;
  std::uint64_t eq_seen_version_ = std::numeric_limits<std::uint64_t>::max();
  std::int32_t frame_sum_ = 0;
  std::uint16_t channel_index_ = 0;
  std::uint16_t channel_count_ = 1;
  bool eq_active_ = false;
};

}  // namespace vt
