#include "player/engine_clock.h"

namespace vt {

namespace {

constexpr auto kSettleLimit = std::chrono::seconds(10);
constexpr std::chrono::steady_clock::duration kOpenPoll = std::chrono::milliseconds(2);

class SteadyClock : public EngineClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  std::optional<Cmd> wait(Receiver<Cmd>& rx, time_point deadline, RecvStatus& status,
                          const OpenReady& opened) override {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      auto left = deadline - now;
      if (left.count() < 0) left = std::chrono::steady_clock::duration::zero();
      // An open ends on its own thread: looked at every few milliseconds,
      // so that a song starts as soon as it can be played.
      if (opened && left > kOpenPoll) left = kOpenPoll;
      auto msg = rx.recv_for(left, status);
      if (status != RecvStatus::Timeout) return msg;
      if (!opened || opened() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
  }
};

}  // namespace

std::shared_ptr<EngineClock> steady_engine_clock() { return std::make_shared<SteadyClock>(); }

ManualClock::time_point ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::optional<Cmd> ManualClock::wait(Receiver<Cmd>& rx, time_point deadline, RecvStatus& status,
                                      const OpenReady& opened) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    waiting_ = true;
    // Not idle while an open exists: one that is already ready is taken by
    // the pass right after this wait, which then returns at once.
    opening_ = static_cast<bool>(opened);
    ++entries_;
  }
  cv_.notify_all();
  for (;;) {
    auto msg = rx.recv_for(std::chrono::milliseconds(1), status);
    std::lock_guard lock(mutex_);
    if (status == RecvStatus::Message) {
      waiting_ = false;
      ++received_;
      entry_at_last_receive_ = entries_;
      cv_.notify_all();
      return msg;
    }
    if (status == RecvStatus::Closed || now_ >= deadline_ || (opened && opened())) {
      if (status != RecvStatus::Closed) status = RecvStatus::Timeout;
      waiting_ = false;
      return std::nullopt;
    }
  }
}

void ManualClock::note_sent() {
  std::lock_guard lock(mutex_);
  ++sent_;
}

bool ManualClock::wait_idle(std::unique_lock<std::mutex>& lock, std::uint64_t entries_after) {
  return cv_.wait_for(lock, kSettleLimit, [&] {
    return waiting_ && entries_ > entries_after && received_ == sent_ && entries_ > entry_at_last_receive_ &&
           !(opening_ && wait_for_opens_);
  });
}

void ManualClock::wait_for_opens(bool wait) {
  {
    std::lock_guard lock(mutex_);
    wait_for_opens_ = wait;
  }
  cv_.notify_all();
}

bool ManualClock::settle() {
  std::unique_lock lock(mutex_);
  // Wait for every noted message to be taken, then for the wait after it.
  if (!cv_.wait_for(lock, kSettleLimit, [&] { return received_ == sent_; })) return false;
  return wait_idle(lock, entry_at_last_receive_);
}

bool ManualClock::advance(std::chrono::nanoseconds step) {
  std::unique_lock lock(mutex_);
  if (!wait_idle(lock, 0)) return false;
  now_ += step;
  if (now_ < deadline_) return true;
  const std::uint64_t before = entries_;
  return wait_idle(lock, before);
}

}  // namespace vt
