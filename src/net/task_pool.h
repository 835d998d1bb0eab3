#pragma once
// The program's task pool: a fixed set of workers for short tasks that never
// wait, and an elastic set of threads for anything that may block
// (asynchronous commands, downloads, file and keyring work, the queue
// supervisor), so that a stalled request can never starve other work.
// Created on first use.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vt {

class TaskPool {
 public:
  using Task = std::function<void()>;

  // The process-wide pool, created on first use and never torn down while
  // tasks may still run.
  static TaskPool& global();

  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs a short task on a worker. Tasks must not block for long.
  void spawn(Task task);
  // Runs blocking or long work on a thread of its own kind; threads are
  // reused while idle and new ones start when all are busy.
  void spawn_blocking(Task task);

 private:
  struct Lane {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> queue;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool stopping = false;
    std::vector<std::thread> handles;
  };
  void run_worker(Lane& lane, bool elastic);
  void start_thread(Lane& lane, bool elastic);

  Lane workers_;
  Lane blocking_;
};

}  // namespace vt
