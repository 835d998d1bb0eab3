#include "player/engine_clock.h"

namespace vt {

namespace {

class SteadyClock : public EngineClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  std::optional<Cmd> wait(Receiver<Cmd>& rx, time_point deadline, RecvStatus& status) override {
    const auto left = deadline - std::chrono::steady_clock::now();
    return rx.recv_for(left.count() > 0 ? left : std::chrono::steady_clock::duration::zero(), status);
  }
};

constexpr auto kSettleLimit = std::chrono::seconds(10);

}  // namespace

std::shared_ptr<EngineClock> steady_engine_clock() { return std::make_shared<SteadyClock>(); }

ManualClock::time_point ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::optional<Cmd> ManualClock::wait(Receiver<Cmd>& rx, time_point deadline, RecvStatus& status) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    waiting_ = true;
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
    if (status == RecvStatus::Closed || now_ >= deadline_) {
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
    return waiting_ && entries_ > entries_after && received_ == sent_ && entries_ > entry_at_last_receive_;
  });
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
