#pragma once
// Lets the page ask the script engine to collect early. With a large live
// heap (a 100,000-song library) the engine's next full collection comes late,
// while garbage whose native part it does not count (canvas gradients, the
// parsed replies of a reload) keeps the process hundreds of megabytes above
// what it holds. The page asks at moments where much was just left behind;
// the ask reaches the engine only when the process has grown since the last
// one, so the page may ask often (on every scroll, every page of a load).
//
// An ask only brings the engine's next full collection forward by an amount
// that grows with the asks since its last one: a few asks in a row while
// much is being left behind get a collection within a second or two.
#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <cstddef>
#include <limits>

namespace vt::webext {

class GarbageHint {
 public:
  // Growth of the resident size, above its lowest point since the last ask
  // that went through, after which an ask goes through again.
  static constexpr std::size_t kGrowth = std::size_t{4} << 20;
  // Asks closer together than this are not looked at.
  static constexpr std::chrono::milliseconds kInterval{100};

  // Whether it is time to look at the resident size again.
  bool due(std::chrono::steady_clock::time_point now);
  // Whether an ask at this resident size should reach the engine.
  bool should_ask(std::size_t resident);

  // Puts the function `name` on `object`, valid while this hint lives.
  void install(JSContextRef context, JSObjectRef object, const char* name);

 private:
  std::size_t low_ = std::numeric_limits<std::size_t>::max();
  std::chrono::steady_clock::time_point last_look_{};
};

// The process's resident size in bytes, 0 when unknown.
std::size_t resident_bytes();

}  // namespace vt::webext
