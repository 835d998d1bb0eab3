#pragma once
// Runs a function on the task pool's blocking threads and waits for its
// result, so that keyring and file calls never occupy a command worker's
// own work or the event-loop thread.
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "net/task_pool.h"

namespace vt {

template <typename Fn>
auto run_blocking(Fn fn) -> std::invoke_result_t<Fn&> {
  using R = std::invoke_result_t<Fn&>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  TaskPool::global().spawn_blocking([task] { (*task)(); });
  return result.get();  // rethrows what the function threw
}

}  // namespace vt
