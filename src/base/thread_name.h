#pragma once
// A new thread starts with the name of the thread that created it. Only the
// three dedicated threads name themselves; a helper thread that may be
// started from one of them (a task-pool thread, a companion or tear-down
// thread) calls this first, so that it goes by the process's own name
// instead of posing as a second "vantorin-audio" or "vantorin-media".
// Header-only so that every module can use it without a link dependency.
#include <pthread.h>

#include <fstream>
#include <string>
#include <string_view>

namespace vt {

// Names the calling thread. The kernel keeps at most 15 bytes of a thread's
// name and refuses a longer one outright, leaving the creator's name in
// place; so the name is cut to fit ("vantorin-presence" shows as
// "vantorin-presen").
inline void name_this_thread(std::string_view name) {
  constexpr std::size_t kMaxBytes = 15;
  std::string fitted(name.substr(0, kMaxBytes));
  pthread_setname_np(pthread_self(), fitted.c_str());
}

// The process's name: that of its main thread, which is never renamed.
inline const std::string& process_thread_name() {
  static const std::string name = [] {
    std::ifstream in("/proc/self/comm");
    std::string line;
    std::getline(in, line);
    return line;
  }();
  return name;
}

inline void use_process_thread_name() {
  const std::string& name = process_thread_name();
  if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace vt
