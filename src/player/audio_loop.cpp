#include "player/audio_loop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/saturating.h"
#include "decode/byte_decoder.h"
#include "player/tap_source.h"

namespace vt {

namespace {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr auto kMessageWait = 100ms;
constexpr Duration kCrossfade = 1200ms;
constexpr Duration kGaplessLead = 2s;
constexpr float kCrossfadeSecs = 1.2F;
constexpr float kMaxVolume = 2.0F;

void log_line(const char* prefix, const std::string& cause) {
  std::string line = prefix + cause + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

double as_secs(Duration d) {
  const auto secs = d.count() / 1'000'000'000;
  const auto nanos = d.count() % 1'000'000'000;
  return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
}

float clamp_volume(float v) {
  if (!(v >= 0.0F)) return 0.0F;  // negative or not a number
  return v > kMaxVolume ? kMaxVolume : v;
}

// A song's output: its own stream and the sink on it. The sink goes first
// when dropped, so that its callback has stopped using it before the stream
// closes.
struct Output {
  std::unique_ptr<OutputStream> stream;
  std::unique_ptr<Sink> sink;
};

struct Fading {
  Output out;
  EngineClock::time_point began;
};

// A song whose decoder reported no length while its download was still
// running: the end of the file may declare it (the last Ogg page), so it is
// read once every byte is there.
struct UnsizedSong {
  StreamBuf buf;
  // The length to take if the finished file declares none either.
  std::optional<Duration> if_none;

  // Nothing while bytes are still missing; then the length to take.
  std::optional<std::optional<Duration>> learn() const {
    if (!buf.is_complete()) return std::nullopt;
    auto total = declared_total_duration(buf);
    return total ? total : if_none;
  }
};

// Whether the buffer is complete by now says nothing: a fast download often
// completes while the song is being opened from its head, after the
// decoder has looked for a length.
std::optional<UnsizedSong> unsized(const StreamBuf& buf, const ByteDecoder& decoder,
                                   std::optional<Duration> if_none) {
  if (!decoder.total_pending()) return std::nullopt;
  return UnsizedSong{buf, if_none};
}

// A seek handed to the callback thread, whose outcome is still to be seen.
struct SeekInFlight {
  std::future<std::optional<std::string>> reply;
  // The offset to go back to should it fail.
  Duration offset_before;
  // What its failure is reported as.
  const char* failure;
};

class AudioThread {
 public:
  AudioThread(EngineShared shared, std::shared_ptr<AudioOutput> output, std::shared_ptr<EngineClock> clock)
      : shared_(std::move(shared)), output_(std::move(output)), clock_(std::move(clock)) {}

  void run(Receiver<Cmd>& rx) {
    for (;;) {
      const auto deadline = clock_->now() + kMessageWait;
      RecvStatus why{};
      auto msg = clock_->wait(rx, deadline, why);
      if (why == RecvStatus::Closed) break;
      if (!msg) {
        pass();
        continue;
      }
      if (handle(std::move(*msg))) pass();
    }
    next_.reset();
    alive_.reset();
    fading_.reset();
    current_.reset();
  }

 private:
  // False when a play failed in a way that skips the pass.
  bool handle(Cmd cmd) {
    return std::visit(
        [this](auto&& m) -> bool {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, Cmd::Play>) {
            return play(std::move(m));
          } else if constexpr (std::is_same_v<T, Cmd::SetNext>) {
            next_ = std::move(m.buf);
            next_fade_ = m.fade;
          } else if constexpr (std::is_same_v<T, Cmd::ClearNext>) {
            next_.reset();
          } else if constexpr (std::is_same_v<T, Cmd::Pause>) {
            if (current_) current_->sink->pause();
          } else if constexpr (std::is_same_v<T, Cmd::Resume>) {
            if (current_) current_->sink->play();
          } else if constexpr (std::is_same_v<T, Cmd::Stop>) {
            if (current_) current_->sink->stop();
            next_.reset();
            pending_gapless_.reset();
            pending_unsized_.reset();
            active_ = false;
          } else if constexpr (std::is_same_v<T, Cmd::SetVolume>) {
            master_ = clamp_volume(m.volume);
            if (current_) current_->sink->set_volume(master_);
          } else if constexpr (std::is_same_v<T, Cmd::Seek>) {
            if (current_) {
              // Not waited for: the target may lie beyond the bytes that
              // have arrived. Until it has run, the position shows where it
              // will land.
              const Duration landing = seek_landing(m.position, current_total_);
              seek_ = SeekInFlight{current_->sink->seek(m.position, landing), position_offset_,
                                   "audio: seek failed: "};
              position_offset_ = Duration{0};
            }
          }
          return true;
        },
        std::move(cmd.v));
  }

  std::unique_ptr<SampleSource> tap(std::unique_ptr<ByteDecoder> decoder) {
    return make_tap_source(std::move(decoder), shared_.viz_ring, alive_, shared_.eq);
  }

  void retire_alive() {
    if (alive_) alive_->store(false);
  }
  void fresh_alive() { alive_ = std::make_shared<std::atomic<bool>>(true); }

  bool play(Cmd::Play m) {
    const StreamBuf buf = m.buf;
    auto opened = ByteDecoder::from_media_source(StreamReader(std::move(m.buf)));
    if (!opened) {
      log_line("audio: decode failed: ", opened.error);
      return false;
    }
    auto decoder = std::move(opened.decoder);
    const auto total = decoder->total_duration();
    auto song_unsized = unsized(buf, *decoder, std::nullopt);
    if (fading_) {
      fading_->out.sink->stop();
      fading_.reset();
    }
    if (current_) {
      Output old = std::move(*current_);
      current_.reset();
      seek_.reset();
      retire_alive();
      if (m.fade && old.sink->len() >= 1 && !old.sink->is_paused()) {
        fading_ = Fading{std::move(old), clock_->now()};
      } else {
        old.sink->stop();
      }
    }
    std::string err;
    auto stream = output_->open_stream(err);
    if (!stream) {
      log_line("audio: no output device: ", err);
      active_ = false;
      return false;
    }
    auto sink = stream->make_sink(err);
    if (!sink) {
      log_line("audio: failed to create sink: ", err);
      active_ = false;
      return false;
    }
    sink->set_volume(fading_ ? 0.0F : master_);
    fresh_alive();
    // Paused before the song is appended, so that not one sample of it
    // sounds before the user resumes.
    if (m.start_paused_at) sink->pause();
    sink->append(tap(std::move(decoder)));
    position_offset_ = Duration{0};
    seek_.reset();
    if (m.start_paused_at) {
      // Restored like a seek, on the callback thread: the position may lie
      // far beyond what has arrived. It shows where playback will start,
      // past the end just before it; should the seek fail, the song waits
      // at its beginning.
      const Duration landing = seek_landing(*m.start_paused_at, total);
      seek_ = SeekInFlight{sink->seek(*m.start_paused_at, landing), Duration{0}, "audio: restore seek failed: "};
    } else {
      sink->play();
    }
    current_ = Output{std::move(stream), std::move(sink)};
    next_.reset();
    ++plays_;
    pending_gapless_.reset();
    pending_unsized_.reset();
    current_total_ = total;
    current_unsized_ = std::move(song_unsized);
    active_ = true;
    return true;
  }

  Duration remaining(Duration total) const {
    const Duration played = saturating_add(current_->sink->position(), position_offset_);
    return total > played ? total - played : Duration{0};
  }

  // Takes the lengths that became known since the downloads completed.
  void learn_totals() {
    if (current_unsized_) {
      if (auto learnt = current_unsized_->learn()) {
        current_total_ = *learnt;
        current_unsized_.reset();
      }
    }
    if (pending_unsized_ && pending_gapless_) {
      if (auto learnt = pending_unsized_->learn()) {
        pending_gapless_ = learnt->value_or(Duration{0});
        pending_unsized_.reset();
      }
    }
  }

  // Takes the outcome of a seek the callback thread has carried out.
  void settle_seek() {
    if (!seek_ || seek_->reply.wait_for(Duration{0}) != std::future_status::ready) return;
    if (auto err = seek_->reply.get()) {
      log_line(seek_->failure, *err);
      position_offset_ = seek_->offset_before;
    }
    seek_.reset();
  }

  void pass() {
    bool advanced_now = false;
    settle_seek();
    learn_totals();
    std::optional<Duration> total = current_total_;

    // Fade step.
    if (fading_) {
      const auto since = std::chrono::duration_cast<Duration>(clock_->now() - fading_->began);
      const float t = static_cast<float>(as_secs(since)) / kCrossfadeSecs;
      if (t < 1.0F) {
        fading_->out.sink->set_volume((1.0F - t) * master_);
        if (current_) current_->sink->set_volume(t * master_);
      } else {
        fading_->out.sink->stop();
        fading_.reset();
        if (current_) current_->sink->set_volume(master_);
      }
    }

    bool to_status = false;
    // Crossfade advance.
    if (next_fade_ && active_ && next_ && !fading_ && current_ && current_total_ && !current_->sink->is_paused() &&
        current_->sink->len() == 1 && remaining(*current_total_) <= kCrossfade) {
      to_status = true;
      StreamBuf buf = std::move(*next_);
      next_.reset();
      auto opened = ByteDecoder::new_stream(buf);
      if (!opened) {
        log_line("audio: decode failed: ", opened.error);
      } else {
        Output old = std::move(*current_);
        current_.reset();
        seek_.reset();
        retire_alive();
        fading_ = Fading{std::move(old), clock_->now()};
        std::string err;
        auto stream = output_->open_stream(err);
        std::unique_ptr<Sink> sink;
        if (!stream) {
          log_line("audio: fade-advance output failed: ", err);
        } else if (!(sink = stream->make_sink(err))) {
          log_line("audio: fade-advance sink failed: ", err);
        } else {
          sink->set_volume(0.0F);
          fresh_alive();
          const auto next_total = opened.decoder->total_duration();
          auto next_unsized = unsized(buf, *opened.decoder, std::nullopt);
          sink->append(tap(std::move(opened.decoder)));
          sink->play();
          current_ = Output{std::move(stream), std::move(sink)};
          position_offset_ = Duration{0};
          pending_gapless_.reset();
          pending_unsized_.reset();
          advanced_now = true;
          total = next_total;
          current_unsized_ = std::move(next_unsized);
        }
      }
    }

    // Gapless append.
    if (!to_status && current_ && total && !next_fade_ && active_ && !pending_gapless_ && next_ && !fading_ &&
        current_->sink->len() == 1 && remaining(*total) <= kGaplessLead) {
      StreamBuf buf = std::move(*next_);
      next_.reset();
      auto opened = ByteDecoder::new_stream(buf);
      if (!opened) {
        log_line("audio: decode failed: ", opened.error);
      } else {
        const auto next_total = opened.decoder->total_duration();
        pending_unsized_ = unsized(buf, *opened.decoder, Duration{0});
        current_->sink->append(tap(std::move(opened.decoder)));
        pending_gapless_ = next_total.value_or(Duration{0});
      }
    }

    // Status.
    Duration position{0};
    bool paused = true;
    std::size_t queued = 0;
    if (current_) {
      // The callback thread may finish a song between two reads; read until
      // the count and the position belong to the same song.
      for (int tries = 0; tries < 4; ++tries) {
        queued = current_->sink->len();
        position = current_->sink->position();
        if (current_->sink->len() == queued) break;
      }
      paused = current_->sink->is_paused();
    }
    if (pending_gapless_ && queued == 1) {
      position_offset_ = Duration{0};
      // A length still to come from the end of a running download is not
      // taken as zero: that would hand over to the song after it at once.
      total = pending_unsized_ ? std::nullopt : std::optional<Duration>(*pending_gapless_);
      current_unsized_ = std::move(pending_unsized_);
      pending_unsized_.reset();
      pending_gapless_.reset();
      advanced_now = true;
    }
    bool ended_now = false;
    if (queued == 0 && active_) {
      active_ = false;
      current_total_.reset();
      current_unsized_.reset();
      ended_now = true;
    } else {
      current_total_ = total;
    }
    const double secs = as_secs(saturating_add(position, position_offset_));
    shared_.status->with([&](Status& s) {
      s.position_secs = secs;
      s.paused = paused;
      s.active = active_;
      if (ended_now) ++s.ended;
      if (advanced_now) ++s.advanced;
      s.plays = plays_;
      if (shared_.publisher) shared_.publisher->publish_status(s.to_json());
    });
  }

  EngineShared shared_;
  std::shared_ptr<AudioOutput> output_;
  std::shared_ptr<EngineClock> clock_;

  std::optional<Output> current_;
  std::optional<Fading> fading_;
  std::optional<StreamBuf> next_;
  bool next_fade_ = false;
  float master_ = 1.0F;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Duration position_offset_{0};
  std::optional<Duration> current_total_;
  bool active_ = false;
  std::uint32_t plays_ = 0;
  std::optional<Duration> pending_gapless_;
  std::optional<SeekInFlight> seek_;
  // The songs of `current_total_` and `pending_gapless_` while their lengths
  // wait for the end of their downloads.
  std::optional<UnsizedSong> current_unsized_;
  std::optional<UnsizedSong> pending_unsized_;
};

}  // namespace

void audio_loop(Receiver<Cmd> rx, EngineShared shared, std::shared_ptr<AudioOutput> output,
                std::shared_ptr<EngineClock> clock) {
  AudioThread thread(std::move(shared), std::move(output), std::move(clock));
  thread.run(rx);
}

}  // namespace vt
