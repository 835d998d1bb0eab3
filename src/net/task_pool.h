#pragma once
// The program's task pool: a fixed set of workers for short tasks that never
// wait, an elastic set of threads for anything that may block (downloads,
// file and keyring work, the queue supervisor), so that a stalled request
// can never starve other work, and two lanes for the page's asynchronous
// commands, which the page can ask for in any number: a bounded elastic set
// for most of them, and one thread for playback, which must answer while
// the other waits on a silent server and keeps the order of the page's
// calls. Created on first use.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // Starts a thread running the function, or throws (std::system_error
  // when the system has no thread to give).
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // Enough for every command a busy page has in flight at once, with room
  // for dozens hanging on a silent server; far below what a flood of calls
  // would otherwise start.
  static constexpr std::size_t kMaxCommandThreads = 128;
  // Playback commands only read the disk and hand work on, never wait on
  // the server, and never share a thread with a server call. They run one
  // at a time in the order they came, so that a play still reading its
  // song from the disk is not overtaken by a later play or pause.
  static constexpr std::size_t kMaxPlaybackThreads = 1;

  explicit TaskPool(std::size_t workers, std::size_t max_command_threads = kMaxCommandThreads,
                    ThreadStarter starter = {});
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs a short task on a worker. Tasks must not block for long.
  void spawn(Task task);
  // Runs blocking or long work on a thread of its own kind; threads are
  // reused while idle and new ones start when all are busy.
  // Throws what starting a thread threw; the task is then dropped.
  void spawn_blocking(Task task);
  // Runs an asynchronous command: on a thread of its own while fewer than
  // the bound are busy, else in turn as they finish (a hung request ends
  // at the HTTP layer's no-progress limit, so the queue keeps moving).
  // Throws what starting a thread threw; the task is then dropped.
  void spawn_command(Task task);
  // Runs a playback command on the lane of its own, after those spawned
  // before it, so they never wait behind commands that wait on the server.
  void spawn_playback_command(Task task);

 private:
  struct Lane {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> queue;
    std::size_t idle = 0;
    std::size_t threads = 0;
    std::size_t max_threads = SIZE_MAX;
    bool stopping = false;
    std::vector<std::thread> handles;
  };
  void run_worker(Lane& lane, bool elastic);
  void start_thread(Lane& lane, bool elastic);
  void spawn_elastic(Lane& lane, Task task);

  ThreadStarter starter_;
  Lane workers_;
  Lane blocking_;
  Lane commands_;
  Lane playback_;
};

}  // namespace vt
