#pragma once
// The audio thread's sense of time: the instant now and the wait for its next
// message. The real clock is the steady clock; tests drive a manual one so
// that hand-over and fade timing are exact and repeatable.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/channel.h"
#include "player/player_handle.h"

namespace vt {

class EngineClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~EngineClock() = default;
  // Tells whether a song being opened on a thread of its own is ready to be
  // taken; empty while no song is being opened.
  using OpenReady = std::function<bool()>;

  virtual time_point now() = 0;
  // Waits for the next message until `deadline`, or until `opened` says an
  // open is ready (a timeout as far as `status` goes); `status` says why it
  // returned.
  virtual std::optional<Cmd> wait(Receiver<Cmd>& rx, time_point deadline, RecvStatus& status,
                                  const OpenReady& opened) = 0;
};

std::shared_ptr<EngineClock> steady_engine_clock();

// A clock that moves only when told. The audio thread's waits end when a
// message arrives or when the test moves the time past the deadline.
class ManualClock : public EngineClock {
 public:
  time_point now() override;
  std::optional<Cmd> wait(Receiver<Cmd>& rx, time_point deadline, RecvStatus& status,
                          const OpenReady& opened) override;

  // Counts a message about to be posted, so that `settle` can wait for it.
  void note_sent();
  // Waits until every noted message has been taken and handled (the thread
  // is waiting again). False after a few seconds without that.
  bool settle();
  // Moves the time on by `step`; when that reaches the thread's deadline,
  // waits until it has run its pass and waits again.
  bool advance(std::chrono::nanoseconds step);
  // Whether `settle` and `advance` also wait for the songs being opened
  // (the default). Off, a test can act while an open waits for bytes.
  void wait_for_opens(bool wait);

 private:
  bool wait_idle(std::unique_lock<std::mutex>& lock, std::uint64_t entries_after);

  std::mutex mutex_;
  std::condition_variable cv_;
  time_point now_{std::chrono::hours(1)};
  time_point deadline_{};
  bool waiting_ = false;
  // The thread waits while a song it opens is not ready yet.
  bool opening_ = false;
  bool wait_for_opens_ = true;
  std::uint64_t entries_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t entry_at_last_receive_ = 0;
};

}  // namespace vt
