#pragma once
// The most recent mono values for the visualisers, oldest first, shared by
// every playing Tap and the visualiser commands. A fixed circular buffer:
// once full, each new value replaces the oldest.
#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>

namespace vt {

struct VizRing {
  static constexpr std::size_t kCapacity = 4096;

  // Appends one batch in a single locked step, dropping the oldest values
  // beyond the capacity.
  void push_batch(std::span<const float> batch) {
    std::lock_guard guard(lock);
    push_locked(batch);
  }

  // The caller holds `lock` for these.
  void push_locked(std::span<const float> batch) {
    for (float v : batch) {
      values[(head + count) % kCapacity] = v;
      if (count < kCapacity) {
        ++count;
      } else {
        head = (head + 1) % kCapacity;
      }
    }
    if (on_push) on_push(*this);
  }
  std::size_t size_locked() const { return count; }
  // The i-th value, oldest first.
  float at_locked(std::size_t i) const { return values[(head + i) % kCapacity]; }

  mutable std::mutex lock;
  std::array<float, kCapacity> values{};
  std::size_t head = 0;   // index of the oldest value
  std::size_t count = 0;  // values held
  // Called under the lock after every batch (the engine publishes the ring
  // for the page from here). Set before any batch arrives.
  std::function<void(const VizRing&)> on_push;
};

}  // namespace vt
