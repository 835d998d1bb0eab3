#include "net/task_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/thread_name.h"

namespace vt {

namespace {
// An idle blocking thread waits this long for more work before it ends.
constexpr auto kBlockingIdle = std::chrono::seconds(10);

void run_guarded(TaskPool::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    // A task has nobody to report to; one failing task must not take the
    // whole process down.
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}
}  // namespace

TaskPool& TaskPool::global() {
  // Deliberately leaked: detached tasks may still run while static
  // destructors execute at exit.
  static TaskPool* pool = new TaskPool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

TaskPool::TaskPool(std::size_t workers, std::size_t max_command_threads, ThreadStarter starter)
    : starter_(starter ? std::move(starter)
                            : [](std::function<void()> run) { return std::thread(std::move(run)); }) {
  commands_.max_threads = max_command_threads;
  playback_.max_threads = kMaxPlaybackThreads;
  std::lock_guard lock(workers_.mutex);
  for (std::size_t i = 0; i < workers; ++i) start_thread(workers_, false);
}

TaskPool::~TaskPool() {
  for (Lane* lane : {&workers_, &blocking_, &commands_, &playback_}) {
    {
      std::lock_guard lock(lane->mutex);
      lane->stopping = true;
    }
    lane->ready.notify_all();
  }
  for (Lane* lane : {&workers_, &blocking_, &commands_, &playback_}) {
    std::vector<std::thread> handles;
    {
      std::lock_guard lock(lane->mutex);
      handles.swap(lane->handles);
    }
    for (auto& handle : handles) {
      if (handle.joinable()) handle.join();
    }
  }
}

void TaskPool::start_thread(Lane& lane, bool elastic) {
  // Started on demand from whichever thread spawns, possibly a named one.
  lane.handles.push_back(starter_([this, &lane, elastic] {
    use_process_thread_name();
    run_worker(lane, elastic);
  }));
  // Counted only once it has started (a thread that could not start must
  // not hold a place); it cannot look at the count before this caller lets
  // go of the lane's lock.
  ++lane.threads;
}

void TaskPool::spawn(Task task) {
  {
    std::lock_guard lock(workers_.mutex);
    workers_.queue.push_back(std::move(task));
  }
  workers_.ready.notify_one();
}

void TaskPool::spawn_blocking(Task task) { spawn_elastic(blocking_, std::move(task)); }

void TaskPool::spawn_command(Task task) { spawn_elastic(commands_, std::move(task)); }

void TaskPool::spawn_playback_command(Task task) { spawn_elastic(playback_, std::move(task)); }

void TaskPool::spawn_elastic(Lane& lane, Task task) {
  {
    std::lock_guard lock(lane.mutex);
    lane.queue.push_back(std::move(task));
    if (lane.idle < lane.queue.size() && lane.threads < lane.max_threads) {
      try {
        start_thread(lane, true);
      } catch (...) {
        // The caller hears of it; a task nobody may ever run is not kept.
        lane.queue.pop_back();
        throw;
      }
    }
  }
  lane.ready.notify_one();
}

void TaskPool::run_worker(Lane& lane, bool elastic) {
  std::unique_lock lock(lane.mutex);
  for (;;) {
    ++lane.idle;
    bool woke = true;
    if (elastic) {
      woke = lane.ready.wait_for(lock, kBlockingIdle,
                                 [&] { return lane.stopping || !lane.queue.empty(); });
    } else {
      lane.ready.wait(lock, [&] { return lane.stopping || !lane.queue.empty(); });
    }
    --lane.idle;
    if (lane.stopping || !woke) break;
    Task task = std::move(lane.queue.front());
    lane.queue.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
  --lane.threads;
  if (!lane.stopping) {
    // An elastic thread that idled out: detach its own handle so that the
    // list does not grow without bound.
    for (auto it = lane.handles.begin(); it != lane.handles.end(); ++it) {
      if (it->get_id() == std::this_thread::get_id()) {
        it->detach();
        lane.handles.erase(it);
        break;
      }
    }
  }
}

}  // namespace vt
