#pragma once
// Positions near the largest duration ("past the end of any song") must not
// wrap when a played stretch is added to them.
#include <chrono>
#include <limits>

namespace vt {

inline std::chrono::nanoseconds saturating_add(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  using Rep = std::chrono::nanoseconds::rep;
  if (b.count() > 0 && a.count() > std::numeric_limits<Rep>::max() - b.count()) {
    return std::chrono::nanoseconds::max();
  }
  return a + b;
}

}  // namespace vt
