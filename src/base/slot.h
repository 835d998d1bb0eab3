#pragma once
// A value behind a short lock: held only to copy a value in or out, never
// across network or disk work.
#include <mutex>
#include <utility>

namespace vt {

template <typename T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  // Runs `fn` on the value under the lock; `fn` must not wait for anything.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace vt
