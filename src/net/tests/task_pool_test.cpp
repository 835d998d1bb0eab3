#include "net/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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
        if (++done == 500) all.set_value();
      });
    }
    all.get_future().wait();
  }
  EXPECT_EQ(count.load(), 500);
}

TEST(TaskPool, AThrowingTaskDoesNotEndThePool) {
  TaskPool pool(1);
  pool.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  ran.get_future().wait();
}

}  // namespace
}  // namespace vt
