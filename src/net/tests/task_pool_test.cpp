/*
 * Checks the task pool's three ways in, spawn, spawn_blocking and spawn_command, by holding tasks
 * on promises the test controls instead of sleeping. Most expectations therefore show a broken
 * pool as a hang, not as a failed comparison.
 */
#include "net/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vt {
namespace {

TEST(TaskPool, BlockingWorkDoesNotStarveTheWorkers) {
  TaskPool pool(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  // More stalled blocking jobs than workers.
  for (int i = 0; i < 8; ++i) pool.spawn_blocking([released] { released.wait(); });
  std::promise<int> answer;
  pool.spawn([&] { answer.set_value(42); });
  // The blocking jobs are released only after this answer arrives, so it cannot come from a worker
  // that one of them freed.
  EXPECT_EQ(answer.get_future().get(), 42);
  release.set_value();
}

TEST(TaskPool, RunsEveryTaskOnce) {
  std::atomic<int> count{0};
  {
    TaskPool pool(4);
    std::atomic<int> done{0};
    std::promise<void> all;
    for (int i = 0; i < 500; ++i) {
      pool.spawn([&] {
        ++count;
        // Exactly one task sees 500, so the promise is set once; a second set_value would throw.
        if (++done == 500) all.set_value();
      });
    }
    all.get_future().wait();
  }
  EXPECT_EQ(count.load(), 500);
}

TEST(TaskPool, AThrowingTaskDoesNotEndThePool) {
  // With a single worker, the second task can run only if the pool outlives the first one's
  // exception.
  TaskPool pool(1);
  pool.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  ran.get_future().wait();
}

TEST(TaskPool, CommandsBeyondTheBoundWaitTheirTurn) {
  TaskPool pool(2, 4);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::promise<void> all;
  constexpr int kCommands = 40;
  for (int i = 0; i < kCommands; ++i) {
    pool.spawn_command([&, released] {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      int now = ++running;
      int seen = most.load();
      // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
      // once another thread has stored a value at least as high.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      released.wait();
      --running;
      if (++done == kCommands) all.set_value();
    });
  }
  while (running < 4) std::this_thread::yield();
  release.set_value();
  all.get_future().wait();
  EXPECT_EQ(most.load(), 4);
  // The other 36 commands must have reused the same four threads.
  EXPECT_EQ(threads.size(), 4u);
}

TEST(TaskPool, AThreadThatCannotStartFailsOnlyThatSpawn) {
  std::atomic<bool> refuse{false};
  // The third argument makes the pool's threads, which lets the test refuse one on demand. Refusal
  // starts only after construction, so the pool's own worker can start.
  TaskPool pool(1, 8, [&](std::function<void()> run) {
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(run));
  });
  refuse = true;
  std::atomic<bool> ran{false};
  EXPECT_THROW(pool.spawn_command([&] { ran = true; }), std::system_error);
  EXPECT_THROW(pool.spawn_blocking([&] { ran = true; }), std::system_error);
  refuse = false;
  std::promise<void> later;
  pool.spawn_command([&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_FALSE(ran.load()) << "a refused task was kept and ran later";
}

}  // namespace
}  // namespace vt
