#pragma once
// Audio output: a stream on an output device and sinks made on it. A sink
// plays the sample sources appended to it back to back, with no gap between
// them, on the stream's callback thread. Two devices implement it: the
// system's sound server (PulseAudio) and an in-memory device for tests.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace vt {

class Mixer;
class ReadInterrupt;
class SinkCore;

struct AudioFormat {
  std::uint32_t rate = 44100;
  std::uint16_t channels = 2;
  bool operator==(const AudioFormat&) const = default;
};

// Interleaved signed 16-bit samples, pulled one at a time on the callback
// thread. Rate and channel count may change between runs of samples; a run
// is `current_frame_len` samples long (0: unknown until the next sample).
class SampleSource {
 public:
  using Duration = std::chrono::nanoseconds;
  virtual ~SampleSource() = default;
  virtual std::optional<std::int16_t> next() = 0;
  // Up to `n` samples into `out`; fewer only at the end. Sources override it
  // to spare a call per sample.
  virtual std::size_t read(std::int16_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n; ++i) {
      auto s = next();
      if (!s) break;
      out[i] = *s;
    }
    return i;
  }
  virtual std::size_t current_frame_len() const = 0;
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::optional<Duration> total_duration() const = 0;
  // nullopt on success, else the error text.
  virtual std::optional<std::string> try_seek(Duration pos) = 0;
  // What makes a wait for bytes give up, for a source that may wait; once
  // raised, the source ends until the next seek. nullptr: it never waits.
  virtual std::shared_ptr<ReadInterrupt> read_interrupt() const { return nullptr; }
};

// A queue of sources played in order on one stream, with its own volume and
// pause. Made by OutputStream::make_sink; dropping it stops it.
class Sink {
 public:
  using Duration = std::chrono::nanoseconds;
  Sink(std::shared_ptr<Mixer> mixer, std::shared_ptr<SinkCore> core);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Queues a source behind those already there.
  void append(std::unique_ptr<SampleSource> source);
  // The source playing plus those waiting; 0 once run empty or stopped.
  std::size_t len() const;
  void pause();
  void play();
  bool is_paused() const;
  // Ends every source; the sink plays nothing more.
  void stop();
  // Linear factor on the output: 1 unchanged, 0 silent.
  void set_volume(float volume);
  float volume() const;
  // Time played of the source now playing, from zero for each source;
  // while a seek waits to be carried out, where it will land.
  Duration position() const;
  // The wait for bytes that the source now playing is in (its number, see
  // ReadInterrupt::current_wait), while a render or a seek waits for bytes
  // still on their way; 0 while it waits for none.
  std::uint64_t bytes_wait() const;
  // How much the sink has played of its sources, all told: it moves on only
  // while a song sounds (counted as rendered, a device's buffer ahead of
  // what is heard).
  Duration sounded() const;
  // The source now playing gathers about a second of its song whenever it
  // runs dry from now on (ReadInterrupt::refill_when_dry).
  void refill_when_dry();
  // Asks the playing source to seek to `pos` on the callback thread and
  // returns at once: that seek may wait for bytes still on their way, and
  // nobody else should. `landing` is where it will land, shown as the
  // position meanwhile. The reply is nullopt on success, else the error; it
  // is ready at once when nothing is queued.
  std::future<std::optional<std::string>> seek(Duration pos, Duration landing);

 private:
  std::shared_ptr<Mixer> mixer_;
  std::shared_ptr<SinkCore> core_;
};

// One stream on the output device; sounds while it is held.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // A new sink on this stream, not paused; nullptr with `error` set when the
  // stream can take no more.
  virtual std::unique_ptr<Sink> make_sink(std::string& error) = 0;
  virtual AudioFormat format() const = 0;
};

// An output device. Every call opens a new stream on the default device.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // nullptr with `error` set when no stream can be opened.
  virtual std::unique_ptr<OutputStream> open_stream(std::string& error) = 0;
};

// The system's default output through PulseAudio (or PipeWire's server).
std::shared_ptr<AudioOutput> pulse_output();

}  // namespace vt
