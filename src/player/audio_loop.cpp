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
#include "player/song_opening.h"
#include "player/tap_source.h"
#include "player/waiting_watch.h"

namespace vt {

namespace {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr auto kMessageWait = 100ms;
constexpr Duration kCrossfade = 1200ms;
constexpr Duration kGaplessLead = 2s;
constexpr float kCrossfadeSecs = 1.2F;
constexpr float kMaxVolume = 2.0F;
// Stands for the wait for the head of the next song after a song was cut
// short (a reader numbers its waits from 1 up and never gets this far).
constexpr std::uint64_t kNextSongWait = std::numeric_limits<std::uint64_t>::max();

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

// Why the song of `buf` cannot be read to its end: its download failed
// before the last byte came, in the download's own words (empty when it
// gave none). Nothing while the download has not failed so.
std::optional<std::string> download_failure(const StreamBuf& buf) {
  if (!buf.failed_before_end()) return std::nullopt;
  return buf.failure();
}

// Why the song of `buf` stopped before its end, when its download failed.
std::optional<std::string> cut_short(const std::optional<StreamBuf>& buf) {
  auto why = buf ? download_failure(*buf) : std::nullopt;
  if (why && why->empty()) *why = kErrDownloadFailed;
  return why;
}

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

// A play whose song is being opened. What is asked for after the play
// belongs to the song it opens, so it is kept here until the song starts:
// - a pause makes the song start paused (and also pauses what sounds now,
//   so that the pause is heard and shown at once);
// - a resume makes it start playing (what sounds now is on its way out and
//   is not resumed);
// - a seek becomes where the song starts (what sounds now is not moved);
// - a volume is the master volume and reaches both at once;
// - a next song queued after the play follows the new song, unless it
//   names the play that sounds now (Cmd::SetNext).
struct OpeningPlay {
  std::unique_ptr<SongOpening> song;
  // The play's number.
  std::uint64_t id = 0;
  bool fade = false;
  bool paused = false;
  // Where the song starts; nothing: at its beginning.
  std::optional<Duration> start_at;
  // What a failed start seek is reported as.
  const char* start_failure = "audio: restore seek failed: ";
  // The last SetNext or ClearNext since the play was for whatever plays:
  // `next_` is the new song's.
  bool next_is_its_own = false;
  // A pause during the open paused the song that sounds now; a resume then
  // lets it sound again, so that a failed open leaves it as the user last
  // asked.
  bool paused_what_sounds = false;
};

// The song queued to follow the current one. Its decoder is opened ahead,
// on a thread of its own, once the hand-over is near, and waits here for
// the moment of the hand-over.
struct NextSong {
  StreamBuf buf;
  bool fade = false;
  std::unique_ptr<SongOpening> opening;
  std::unique_ptr<ByteDecoder> decoder;
};

class AudioThread {
 public:
  AudioThread(EngineShared shared, std::shared_ptr<AudioOutput> output, std::shared_ptr<EngineClock> clock)
      : shared_(std::move(shared)), output_(std::move(output)), clock_(std::move(clock)) {}

  void run(Receiver<Cmd>& rx) {
    for (;;) {
      const auto deadline = clock_->now() + kMessageWait;
      RecvStatus why{};
      auto msg = clock_->wait(rx, deadline, why, open_ready());
      if (why == RecvStatus::Closed) break;
      if (msg) handle(std::move(*msg));
      pass();
    }
    opening_.reset();
    next_.reset();
    alive_.reset();
    fading_.reset();
    current_.reset();
  }

 private:
  // Ends the wait early once a song being opened is ready; nothing while
  // none is being opened.
  EngineClock::OpenReady open_ready() const {
    if (!opening_ && !(next_ && next_->opening)) return {};
    return [this] {
      return (opening_ && opening_->song->ready()) || (next_ && next_->opening && next_->opening->ready());
    };
  }

  void handle(Cmd cmd) {
    std::visit(
        [this](auto&& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, Cmd::Play>) {
            // Overtaken on its way here by a newer play: what the user
            // asked for last is that one.
            if (m.id < newest_play_) return;
            newest_play_ = m.id;
            // A play still opening is overtaken: abandoned, counted neither
            // as played nor as failed.
            opening_.reset();
            const bool paused = m.start_paused_at.has_value();
            opening_ = OpeningPlay{std::make_unique<SongOpening>(std::move(m.buf)), m.id, m.fade, paused,
                                   m.start_paused_at};
          } else if constexpr (std::is_same_v<T, Cmd::SetNext>) {
            if (!for_play_held(m.for_play)) return;
            if (opening_) opening_->next_is_its_own = m.for_play == 0;
            next_ = NextSong{std::move(m.buf), m.fade, nullptr, nullptr};
          } else if constexpr (std::is_same_v<T, Cmd::ClearNext>) {
            if (!for_play_held(m.for_play)) return;
            if (opening_) opening_->next_is_its_own = m.for_play == 0;
            next_.reset();
          } else if constexpr (std::is_same_v<T, Cmd::Pause>) {
            if (opening_ && current_ && !current_->sink->is_paused()) opening_->paused_what_sounds = true;
            if (current_) current_->sink->pause();
            if (opening_) opening_->paused = true;
          } else if constexpr (std::is_same_v<T, Cmd::Resume>) {
            if (opening_) {
              opening_->paused = false;
              if (opening_->paused_what_sounds && current_) current_->sink->play();
              opening_->paused_what_sounds = false;
            } else if (current_) {
              current_->sink->play();
            }
          } else if constexpr (std::is_same_v<T, Cmd::Stop>) {
            opening_.reset();
            if (current_) current_->sink->stop();
            next_.reset();
            forget_appended();
            active_ = false;
          } else if constexpr (std::is_same_v<T, Cmd::SetVolume>) {
            master_ = clamp_volume(m.volume);
            if (current_) current_->sink->set_volume(master_);
          } else if constexpr (std::is_same_v<T, Cmd::Seek>) {
            if (opening_) {
              opening_->start_at = m.position;
              opening_->start_failure = "audio: seek failed: ";
            } else if (current_) {
              // Not waited for: the target may lie beyond the bytes that
              // have arrived. Until it has run, the position shows where it
              // will land.
              const Duration landing = seek_landing(m.position, current_total_);
              seek_ = SeekInFlight{current_->sink->seek(m.position, landing), position_offset_,
                                   "audio: seek failed: "};
              position_offset_ = Duration{0};
            }
          }
        },
        std::move(cmd.v));
  }

  // Whether a next song sent for the play `for_play` (0: for whatever
  // plays) still follows what is held: one sent for an earlier play reached
  // the thread after a newer play was taken.
  bool for_play_held(std::uint64_t for_play) const { return for_play == 0 || for_play == taken_play_id_; }

  std::unique_ptr<SampleSource> tap(std::unique_ptr<ByteDecoder> decoder) {
    return make_tap_source(std::move(decoder), shared_.viz_ring, alive_, shared_.eq);
  }

  void retire_alive() {
    if (alive_) alive_->store(false);
  }
  void fresh_alive() { alive_ = std::make_shared<std::atomic<bool>>(true); }

  // Counts a play that could not be opened, with its reason.
  void play_failed(const OpeningPlay& p, const std::string& why) {
    ++failed_;
    failed_play_id_ = p.id;
    failure_ = failure_text(why);
  }

  // The song appended for a gapless hand-over no longer follows.
  void forget_appended() {
    pending_gapless_.reset();
    pending_unsized_.reset();
    pending_buf_.reset();
  }

  // Starts the song of a play once it is open, or counts it as failed.
  void start_opened_play() {
    if (!opening_ || !opening_->song->ready()) return;
    OpeningPlay p = std::move(*opening_);
    opening_.reset();
    auto opened = p.song->take();
    if (!opened) {
      log_line("audio: decode failed: ", opened.error);
      // A download that failed says why in words of its own; the decoder
      // would only say that the bytes ran out.
      const std::string reason = download_failure(p.song->buffer()).value_or("");
      play_failed(p, reason.empty() ? opened.error : reason);
      return;
    }
    start(p, std::move(opened.decoder));
  }

  void start(const OpeningPlay& p, std::unique_ptr<ByteDecoder> decoder) {
    const auto total = decoder->total_duration();
    auto song_unsized = unsized(p.song->buffer(), *decoder, std::nullopt);
    if (fading_) {
      fading_->out.sink->stop();
      fading_.reset();
    }
    if (current_) {
      Output old = std::move(*current_);
      current_.reset();
      current_buf_.reset();
      seek_.reset();
      retire_alive();
      if (p.fade && old.sink->len() >= 1 && !old.sink->is_paused()) {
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
      play_failed(p, "no output device: " + err);
      return;
    }
    auto sink = stream->make_sink(err);
    if (!sink) {
      log_line("audio: failed to create sink: ", err);
      active_ = false;
      play_failed(p, "failed to create sink: " + err);
      return;
    }
    sink->set_volume(fading_ ? 0.0F : master_);
    fresh_alive();
    // Held before the song is appended, so that not one sample of it sounds
    // before the user resumes or before its start position is reached.
    if (p.paused || p.start_at) sink->pause();
    sink->append(tap(std::move(decoder)));
    position_offset_ = Duration{0};
    seek_.reset();
    if (p.start_at) {
      // Carried out like a seek, on the callback thread: the position may
      // lie far beyond what has arrived. It shows where playback will
      // start, past the end just before it; should the seek fail, the song
      // starts at its beginning.
      const Duration landing = seek_landing(*p.start_at, total);
      seek_ = SeekInFlight{sink->seek(*p.start_at, landing), Duration{0}, p.start_failure};
    }
    if (!p.paused) sink->play();
    current_ = Output{std::move(stream), std::move(sink)};
    watch_.reset();
    if (!p.next_is_its_own) next_.reset();
    ++plays_;
    taken_play_id_ = p.id;
    play_advanced_ = 0;
    cut_told_ = false;
    forget_appended();
    current_buf_ = p.song->buffer();
    current_total_ = total;
    current_unsized_ = std::move(song_unsized);
    active_ = true;
  }

  // Takes the next song's decoder once it has been opened ahead; a song that
  // cannot be opened is dropped, and the current one plays on to its end.
  void collect_next() {
    if (!next_ || !next_->opening || !next_->opening->ready()) return;
    auto opened = next_->opening->take();
    next_->opening.reset();
    if (!opened) {
      log_line("audio: decode failed: ", opened.error);
      next_.reset();
      return;
    }
    next_->decoder = std::move(opened.decoder);
  }

  // The next song's decoder when it is ready for the hand-over; otherwise
  // nothing, and its open is begun if it has not been.
  std::unique_ptr<ByteDecoder> next_decoder() {
    if (next_->decoder) return std::move(next_->decoder);
    if (!next_->opening) next_->opening = std::make_unique<SongOpening>(next_->buf);
    return nullptr;
  }

  // A song whose download failed in the middle has run out before its end:
  // the next song queued follows it at once, in its sink, as it would have
  // at the end. False while that song is still being opened; `total`
  // becomes its length once it follows.
  bool cut_over(std::optional<Duration>& total) {
    auto incoming = next_decoder();
    if (!incoming) return false;
    total = incoming->total_duration();
    current_unsized_ = unsized(next_->buf, *incoming, std::nullopt);
    current_buf_ = next_->buf;
    next_.reset();
    current_->sink->append(tap(std::move(incoming)));
    position_offset_ = Duration{0};
    // The wait for its head was the song's before: the next one starts with
    // nothing held against it, as after a crossfade.
    watch_.reset();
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

  // Whether the song that should sound waits for its download, as the
  // engine's clock tells. A song that waits gathers about a second of
  // itself whenever it runs dry from then on, so that a download slower than
  // the song gives a few clear pauses rather than a stutter.
  bool waits_for_bytes(bool should_sound, bool waits_for_next_song) {
    if (!should_sound || !current_) {
      watch_.reset();
      return false;
    }
    const std::uint64_t wait = waits_for_next_song ? kNextSongWait : current_->sink->bytes_wait();
    const bool waiting = watch_.observe(clock_->now(), wait, current_->sink->sounded());
    if (waiting) current_->sink->refill_when_dry();
    return waiting;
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
    collect_next();
    start_opened_play();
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

    // While a play opens its song, the song it replaces hands over to none.
    const bool handing_over = !opening_;
    // Crossfade advance.
    std::unique_ptr<ByteDecoder> incoming;
    if (handing_over && next_ && next_->fade && active_ && !fading_ && current_ && current_total_ &&
        !current_->sink->is_paused() && current_->sink->len() == 1 && remaining(*current_total_) <= kCrossfade &&
        (incoming = next_decoder())) {
      const StreamBuf buf = next_->buf;
      next_.reset();
      Output old = std::move(*current_);
      current_.reset();
      current_buf_.reset();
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
        const auto next_total = incoming->total_duration();
        auto next_unsized = unsized(buf, *incoming, std::nullopt);
        sink->append(tap(std::move(incoming)));
        sink->play();
        current_ = Output{std::move(stream), std::move(sink)};
        watch_.reset();
        current_buf_ = buf;
        position_offset_ = Duration{0};
        forget_appended();
        advanced_now = true;
        total = next_total;
        current_unsized_ = std::move(next_unsized);
      }
    }

    // Gapless append.
    if (handing_over && current_ && total && next_ && !next_->fade && active_ && !pending_gapless_ && !fading_ &&
        current_->sink->len() == 1 && remaining(*total) <= kGaplessLead && (incoming = next_decoder())) {
      const auto next_total = incoming->total_duration();
      pending_unsized_ = unsized(next_->buf, *incoming, Duration{0});
      pending_buf_ = next_->buf;
      next_.reset();
      current_->sink->append(tap(std::move(incoming)));
      pending_gapless_ = next_total.value_or(Duration{0});
    }

    // Cut-over.
    std::optional<std::string> cut_now;
    bool waits_for_next_song = false;
    if (handing_over && active_ && current_ && next_ && !pending_gapless_ && current_->sink->len() == 0) {
      if (auto why = cut_short(current_buf_)) {
        waits_for_next_song = !cut_over(total);
        // Told at once, with the hand-over, so that while the next song's
        // head is awaited the status is already the next song's.
        if (!cut_told_) {
          cut_now = std::move(why);
          advanced_now = true;
        }
        cut_told_ = waits_for_next_song;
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
      // The song before may have run out early, its download failed.
      cut_now = cut_short(current_buf_);
      current_buf_ = std::move(pending_buf_);
      position_offset_ = Duration{0};
      // A length still to come from the end of a running download is not
      // taken as zero: that would hand over to the song after it at once.
      total = pending_unsized_ ? std::nullopt : std::optional<Duration>(*pending_gapless_);
      current_unsized_ = std::move(pending_unsized_);
      forget_appended();
      advanced_now = true;
    }
    bool ended_now = false;
    if (queued == 0 && active_ && !waits_for_next_song) {
      active_ = false;
      current_total_.reset();
      current_unsized_.reset();
      // Cut short rather than ended: the song did not run to its end. The
      // next song whose head never came after a cut told already ends there.
      if (!cut_told_) cut_now = cut_short(current_buf_);
      cut_told_ = false;
      ended_now = !cut_now;
    } else {
      current_total_ = total;
    }
    if (cut_now) {
      log_line("audio: song cut short: ", *cut_now);
      failure_ = failure_text(*cut_now);
    }
    const bool waiting = waits_for_bytes(active_ && !paused, waits_for_next_song);
    const double secs = as_secs(saturating_add(position, position_offset_));
    if (advanced_now) ++play_advanced_;
    shared_.status->with([&](Status& s) {
      s.position_secs = secs;
      s.paused = paused;
      s.active = active_;
      if (ended_now) ++s.ended;
      if (advanced_now) ++s.advanced;
      s.play_advanced = play_advanced_;
      s.plays = plays_;
      s.failed = failed_;
      s.failure = failure_;
      s.play_id = taken_play_id_;
      s.failed_play_id = failed_play_id_;
      s.waiting = waiting;
      if (cut_now) ++s.cut;
      if (shared_.publisher) shared_.publisher->publish_status(s.to_json());
    });
  }

  EngineShared shared_;
  std::shared_ptr<AudioOutput> output_;
  std::shared_ptr<EngineClock> clock_;

  std::optional<Output> current_;
  std::optional<Fading> fading_;
  std::optional<OpeningPlay> opening_;
  std::optional<NextSong> next_;
  float master_ = 1.0F;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Duration position_offset_{0};
  std::optional<Duration> current_total_;
  bool active_ = false;
  std::uint32_t plays_ = 0;
  std::uint32_t failed_ = 0;
  std::string failure_;
  // The newest play number seen, and those of the last play taken and
  // failed.
  std::uint64_t newest_play_ = 0;
  std::uint64_t taken_play_id_ = 0;
  std::uint64_t failed_play_id_ = 0;
  // The hand-overs made since the play `taken_play_id_` was taken.
  std::uint32_t play_advanced_ = 0;
  // The song was cut short and the status already counts the cut and the
  // hand-over to the next song, whose head is still awaited.
  bool cut_told_ = false;
  // The bytes of the song that `current_` plays, and of the one appended
  // behind it for a gapless hand-over: whether a song that ran out was cut
  // short is read from them.
  std::optional<StreamBuf> current_buf_;
  std::optional<StreamBuf> pending_buf_;
  WaitingWatch watch_;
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
