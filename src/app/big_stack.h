#pragma once
// Running a piece of start-up work on a thread with a chosen stack size.
#include <cstddef>
#include <functional>

namespace vt {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `fn` on a new thread with `stack_bytes` of stack and waits for it.
// Returns 0, or the error number when the thread could not be created (then
// `fn` has not run).
int run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Builds the application context with `build` on a thread with an 8 MiB
// stack and waits for it. A thread that cannot be created, or a `build` that
// throws, ends the process with exit code 101 after one line on standard
// error. `stack_bytes` is there for tests.
void build_context_on_big_stack(const std::function<void()>& build,
                                std::size_t stack_bytes = kContextStackBytes);

}  // namespace vt
