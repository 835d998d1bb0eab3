#pragma once
// The part of the output shared by every device: the sinks of one stream and
// how their sources are rendered, converted and mixed into the stream's
// format. The device calls `render` and `service` on its callback thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/output.h"

struct SwrContext;

namespace vt {

// Reads one source and hands out frames in the stream's format, converting
// rate and channel count with libswresample when the source's differ.
class SourceReader {
 public:
  using Duration = std::chrono::nanoseconds;
  SourceReader();
  ~SourceReader();
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Starts over on a new source at `position`.
  void reset(Duration position = Duration{0});
  // Fills up to `frames` frames of `out` (format `fmt`); returns the frames
  // written. Fewer than asked only when the source has ended (`ended()`).
  std::size_t read(SampleSource& src, std::int16_t* out, std::size_t frames, AudioFormat fmt);
  bool ended() const { return ended_ && pending_pos_ >= pending_.size(); }
  // The source's reads were given up for a seek that then failed: it has
  // not ended, and reading goes on from where it stopped.
  void carry_on() { ended_ = false; }
  // Time of the source consumed so far.
  Duration position() const;

 private:
  bool start_run(SampleSource& src);
  std::optional<std::int16_t> take(SampleSource& src);
  void convert(SampleSource& src, AudioFormat fmt, std::size_t want_frames);
  void flush_converter(AudioFormat fmt);
  bool ensure_converter(AudioFormat in, AudioFormat out);
  void advance_position(std::size_t frames);

  std::size_t run_left_ = 0;
  AudioFormat run_fmt_{};
  std::optional<std::int16_t> carry_;
  bool ended_ = false;
  // Converted samples waiting to be handed out.
  std::vector<std::int16_t> pending_;
  std::size_t pending_pos_ = 0;
  std::vector<std::int16_t> in_buf_;
  struct SwrDeleter {
    void operator()(SwrContext* ctx) const;
  };
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  AudioFormat swr_in_{};
  AudioFormat swr_out_{};
  // Position: a base plus the frames consumed since at `pos_rate_`.
  Duration pos_base_{0};
  std::uint64_t pos_frames_ = 0;
  std::uint32_t pos_rate_ = 0;
};

// A sink's state, shared between the audio thread (controls) and the
// stream's callback thread (rendering).
class SinkCore {
 public:
  using Duration = std::chrono::nanoseconds;
  using SeekReply = std::optional<std::string>;

  SinkCore() = default;
  ~SinkCore();
  SinkCore(const SinkCore&) = delete;
  SinkCore& operator=(const SinkCore&) = delete;

  // Control side.
  void append(std::unique_ptr<SampleSource> source);
  std::size_t len() const;
  // Never waits for a render in flight: that render may be inside a read of
  // bytes still on their way. What it renders still counts, so the position
  // settles where playback stopped once it has finished.
  void set_paused(bool paused) { paused_.store(paused); }
  bool is_paused() const { return paused_.load(); }
  void stop();
  bool stopped() const { return stopped_.load(); }
  void set_volume(float v) { volume_.store(v); }
  float volume() const { return volume_.load(); }
  Duration position() const;
  std::uint64_t bytes_wait() const;
  // Frames rendered from the sources, all told.
  std::uint64_t frames_sounded() const { return frames_sounded_.load(); }
  void refill_when_dry();
  // Queues a seek for the callback thread; a seek queued earlier gives way
  // to it, and so does one under way that waits for bytes: its wait is
  // interrupted. nullopt when the stream is gone.
  std::optional<std::future<SeekReply>> request_seek(Duration pos, Duration landing);
  void fail_requests(const std::string& why);

  // Callback side.
  void render_add(std::int32_t* acc, std::size_t frames, AudioFormat fmt);
  void service(AudioFormat fmt);

 private:
  struct SeekRequest {
    Duration pos;
    std::promise<SeekReply> reply;
  };

  bool ensure_current();
  void finish_current();
  // Lets go of the current source without counting it as played.
  void drop_current();
  // Takes the next seek asked for; nothing when none waits.
  std::optional<SeekRequest> take_seek();
  bool seek_pending() const;
  // Raises the current source's wait interrupt while a seek is asked for or
  // the sink is stopped, and lowers it otherwise. Under `mutex_`.
  void sync_interrupt();

  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<SampleSource>> queue_;
  std::optional<SeekRequest> seek_;
  // A seek is being carried out: the callback thread took it from `seek_`.
  bool seeking_ = false;
  // Where the last seek asked for will land, shown until it has run.
  Duration landing_{0};
  bool closed_ = false;
  // Interrupts the current source's wait for bytes; follows the state (see
  // sync_interrupt), for each source as it takes over.
  std::shared_ptr<ReadInterrupt> current_interrupt_;

  std::atomic<bool> paused_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<float> volume_{1.0F};
  std::atomic<std::size_t> count_{0};
  std::atomic<std::int64_t> pos_ns_{0};
  std::atomic<std::uint64_t> frames_sounded_{0};

  // Owned by the callback thread.
  std::unique_ptr<SampleSource> current_;
  SourceReader reader_;
  std::vector<std::int16_t> scratch_;
};

// The sinks of one stream, mixed into its format.
class Mixer {
 public:
  explicit Mixer(AudioFormat format) : format_(format) {}
  virtual ~Mixer() = default;
  AudioFormat format() const { return format_; }

  std::shared_ptr<SinkCore> add_sink();
  void remove_sink(const std::shared_ptr<SinkCore>& sink);

  // Callback thread: renders `frames` frames into `out`.
  void render(std::int16_t* out, std::size_t frames);
  // Callback thread: carries out pending seeks without producing samples.
  void service();
  // Asks the device to call `service` soon on its callback thread.
  virtual void wake() = 0;
  // The stream is gone: pending and later seeks fail with `why`.
  void close(const std::string& why);
  bool closed() const;
  // Some sink has a source to play and is neither paused nor stopped.
  bool audible() const;
  // Sources queued over all sinks (for tests and diagnostics).
  std::size_t queued() const;
  // The sinks' volumes (for tests and diagnostics).
  std::vector<float> volumes() const;

 private:
  const std::vector<std::shared_ptr<SinkCore>>& snapshot();

  const AudioFormat format_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SinkCore>> sinks_;
  std::uint64_t generation_ = 0;
  std::optional<std::string> closed_;
  // Owned by the callback thread.
  std::vector<std::shared_ptr<SinkCore>> seen_;
  std::uint64_t seen_generation_ = ~std::uint64_t{0};
  std::vector<std::int32_t> acc_;
};

}  // namespace vt
