// Only the three dedicated threads carry names of their own. A thread starts
// with its creator's name, so every helper started from a dedicated thread
// must not end up posing as a second "vantorin-audio" or "vantorin-media".
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "base/tests/desktop_test_app.h"
#include "base/thread_name.h"
#include "core/app_state.h"
#include "media/media_loop.h"
#include "net/task_pool.h"

namespace vt {
namespace {

std::string own_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  return names;
}

std::size_t threads_named(const std::string& name) {
  auto names = thread_names();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// Runs `fn` on a fresh thread that has named itself `name`.
template <typename Fn>
void on_named_thread(const char* name, Fn fn) {
  std::thread t([&] {
    pthread_setname_np(pthread_self(), name);
    fn();
  });
  t.join();
}

TEST(ThreadNames, ProcessNameIsTheMainThreadsFromAnyThread) {
  std::string from_main = own_name();
  std::string seen;
  on_named_thread("vantorin-audio", [&] { seen = process_thread_name(); });
  EXPECT_EQ(seen, from_main);
  EXPECT_NE(seen, "vantorin-audio");
}

TEST(ThreadNames, PoolThreadsStartedFromANamedThreadGoByTheProcessName) {
  std::unique_ptr<TaskPool> pool;
  std::promise<std::string> worker, blocking;
  on_named_thread("vantorin-media", [&] {
    // Both the fixed workers and an on-demand blocking thread are created
    // here, on the named thread.
    pool = std::make_unique<TaskPool>(1);
    pool->spawn([&] { worker.set_value(own_name()); });
    pool->spawn_blocking([&] { blocking.set_value(own_name()); });
  });
  EXPECT_EQ(worker.get_future().get(), process_thread_name());
  EXPECT_EQ(blocking.get_future().get(), process_thread_name());
  pool.reset();
}

// Tells when the loop has applied a message: by then its companion thread,
// which hands the messages over, has long been running.
class SignallingControls : public MediaControls {
 public:
  explicit SignallingControls(std::promise<void>& applied) : applied_(applied) {}
  std::optional<std::string> publish_metadata(const NowPlayingMetadata&) override { return std::nullopt; }
  std::optional<std::string> publish_playback(const NowPlayingPlayback&) override {
    applied_.set_value();
    return std::nullopt;
  }

 private:
  std::promise<void>& applied_;
};

TEST(ThreadNames, NowPlayingLoopHasOneThreadOfItsName) {
  testing::DesktopTestApp app;
  auto [tx, rx] = make_channel<MediaCmd>();
  std::promise<void> applied;
  std::thread media([&app, &applied, rx = std::move(rx)]() mutable {
    pthread_setname_np(pthread_self(), "vantorin-media");
    media_loop(std::move(rx), app, [&applied](std::function<void(const RemoteEvent&)>) {
      return std::make_unique<SignallingControls>(applied);
    });
  });
  tx.send(MediaCmd{MediaCmd::Clear{}});
  ASSERT_EQ(applied.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(threads_named("vantorin-media"), 1U);
  { auto last_sender = std::move(tx); }
  media.join();
}

// Waits (at most 5 s) until a thread of that name exists, then counts them.
std::size_t once_started(const std::string& name) {
  for (int i = 0; i < 500 && threads_named(name) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return threads_named(name);
}

TEST(ThreadNames, NamesLongerThanTheKernelKeepsAreCutNotDropped) {
  std::string seen;
  std::thread t([&] {
    name_this_thread("vantorin-presence");
    seen = own_name();
  });
  t.join();
  EXPECT_EQ(seen, "vantorin-presen");
}

TEST(ThreadNames, StartUpNamesTheAudioAndPresenceThreadsOnce) {
  auto state = build_app_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(once_started("vantorin-audio"), 1U);
  // "vantorin-presence" as far as the kernel's 15 bytes go.
  EXPECT_EQ(once_started("vantorin-presen"), 1U);
}

}  // namespace
}  // namespace vt
