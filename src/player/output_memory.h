#pragma once
// An output device that keeps every sample written to it, for tests. Each
// stream has its own callback thread, like a real device. In manual pace the
// test decides when and how many frames each stream renders (`pump`), so the
// audio thread can be tested deterministically; in real pace the streams
// render in 10 ms periods as a sound card would.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/output.h"

namespace vt {

class MemoryDevice : public AudioOutput, public std::enable_shared_from_this<MemoryDevice> {
 public:
  enum class Pace { Manual, Real };
  struct Recording;
  struct StreamCore;

  static std::shared_ptr<MemoryDevice> create(AudioFormat format = {}, Pace pace = Pace::Manual);
  MemoryDevice(AudioFormat format, Pace pace) : format_(format), pace_(pace) {}

  std::unique_ptr<OutputStream> open_stream(std::string& error) override;

  // While set, every open fails with this text (no device present).
  void fail_opens(std::optional<std::string> error);
  // Runs `hook` at the start of every later open: lets a test make
  // something happen between a song being decoded and its output opening.
  void on_open(std::function<void()> hook);
  AudioFormat format() const { return format_; }
  std::size_t streams_opened() const;
  std::size_t streams_open() const;
  // The samples written to the stream opened `index`-th (from 0).
  std::vector<std::int16_t> recording(std::size_t index) const;
  // Frames pumped before that stream opened (manual pace).
  std::uint64_t start_frame(std::size_t index) const;
  // All streams summed on the device's timeline, as a device would play them.
  std::vector<std::int32_t> mixed() const;
  // Every open stream renders `frames` frames on its own thread; returns
  // false when one did not finish within a minute.
  bool pump(std::size_t frames);
  std::uint64_t frames_pumped() const;
  // Sources queued on the stream opened `index`-th (0 once it is closed).
  std::size_t queued(std::size_t index) const;

 private:
  const AudioFormat format_;
  const Pace pace_;
  mutable std::mutex mutex_;
  std::optional<std::string> fail_;
  std::function<void()> on_open_;
  std::vector<std::shared_ptr<Recording>> recordings_;
  std::vector<std::weak_ptr<StreamCore>> streams_;  // by opening order
  std::uint64_t clock_ = 0;
};

}  // namespace vt
