// A music server that accepts connections and never answers must not freeze
// the program: with many library commands hanging on it, other commands and
// cover requests still answer at once, and every hung command fails with a
// network error once the no-progress limit has passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/tests/player_test_support.h"
#include "art/art.h"
#include "base/tests/session_bus.h"
#include "net/http_client.h"
#include "net/task_pool.h"
#include "net/tests/support/test_server.h"

namespace vt {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A bare private bus: the keyring command fails at once with the service
// layer's message, as on a desktop without a Secret Service.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::BareSessionEnvironment);

// Answers collected from any thread, in arrival order.
class Answers {
 public:
  void add(std::string who, std::string text, bool error) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(who), std::move(text), error, Clock::now()});
    changed_.notify_all();
  }
  // True when `done` held before the deadline.
  template <typename Pred>
  bool wait_until(Clock::time_point deadline, Pred done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return done(entries_); });
  }

  struct Entry {
    std::string who;
    std::string text;
    bool error;
    Clock::time_point at;
  };

  std::vector<Entry> snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

std::size_t count_prefix(const std::vector<Answers::Entry>& entries, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& e : entries) n += e.who.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Signs `env` in to `url`, a request making no progress for `limit` failing.
void sign_in(testplayer::Env& env, const std::string& url, std::chrono::seconds limit) {
  HttpClientOptions http;
  http.stream_stall_timeout = limit;
  env.state->current_client.set(NavidromeClient(url, "admin", "pw", http));
}

TEST(HungServer, NothingWaitsBehindHungRequestsAndEachFailsAfterTheLimit) {
  // Kept short for the test; the program's limit is 30 s.
  constexpr auto kLimit = std::chrono::seconds(3);
  testing::TestServer silent([](const testing::TestRequest&) {
    testing::TestReply reply = testing::TestReply::json("{}");
    reply.stall_before_head = true;
    reply.stall = std::chrono::minutes(5);
    return reply;
  });

  testplayer::FakePlayer player;
  testplayer::Env env(player.handle);
  sign_in(env, silent.url(), kLimit);
  testplayer::write_file(env.tracks() / "song-1", "cached song bytes");
  testplayer::write_file(env.dir.path / "cache" / "art" / "al-1_300", "\x89PNG cached cover");

  Answers answers;
  auto invoke = [&](const std::string& who, const std::string& name, json args) {
    ASSERT_TRUE(invoke_handler(env.app, Invocation{name, std::move(args), [&answers, who](CommandResult r) {
                                                     answers.add(who, r.text(), r.is_error());
                                                   }}));
  };

  const std::vector<std::pair<std::string, json>> library = {
      {"nd_get_album", {{"id", "al-1"}}},
      {"nd_search", {{"query", "a"}, {"count", 20}}},
      {"nd_get_playlists", json::object()},
      {"nd_get_artists", json::object()},
      {"nd_get_songs", {{"offset", 0}, {"size", 50}}},
      {"nd_get_genres", json::object()},
      {"nd_get_starred", json::object()},
      {"nd_scrobble", {{"id", "song-1"}, {"submission", true}}},
  };
  constexpr std::size_t kHung = 64;
  const auto started = Clock::now();
  for (std::size_t i = 0; i < kHung; ++i) {
    const auto& [name, args] = library[i % library.size()];
    invoke("hung " + name, name, args);
  }
  // Let the hung commands reach the server before the others are asked.
  while (silent.request_count() < kHung && Clock::now() < started + kLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(silent.request_count(), kHung) << "hung commands waited behind each other";

  invoke("quick player_play", "player_play", {{"songId", "song-1"}, {"fade", false}});
  invoke("quick nd_cover_url", "nd_cover_url", {{"id", "al-1"}, {"size", 300}});
  invoke("quick credentials_load", "credentials_load", {{"server", silent.url()}, {"username", "admin"}});
  handle_art_request(env.app, "art://localhost/al-1?size=300", [&answers](SchemeResponse r) {
    answers.add("quick art", std::to_string(r.status), r.status != 200);
  });
  // A cover that is not cached waits for the server like a command does.
  handle_art_request(env.app, "art://localhost/al-2?size=300", [&answers](SchemeResponse r) {
    answers.add("hung art", std::to_string(r.status), r.status != 200);
  });

  ASSERT_TRUE(answers.wait_until(started + kLimit, [](const auto& e) { return count_prefix(e, "quick ") == 4; }))
      << "a command or the art scheme waited behind the hung requests";
  {
    auto early = answers.snapshot();
    EXPECT_EQ(count_prefix(early, "hung "), 0u) << "a hung request ended before the limit";
    for (const auto& e : early) {
      if (e.who == "quick player_play" || e.who == "quick nd_cover_url" || e.who == "quick art") {
        EXPECT_FALSE(e.error) << e.who << ": " << e.text;
      }
      if (e.who == "quick credentials_load") {
        EXPECT_EQ(e.text, "The name org.freedesktop.secrets was not provided by any .service files");
      }
      if (e.who == "quick nd_cover_url") {
        EXPECT_EQ(json::parse(e.text).get<std::string>().rfind(silent.url() + "/rest/getCoverArt?u=admin&t=", 0), 0u);
      }
    }
  }
  auto sent = player.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Cmd::Play>(sent[0].v));

  // Each hung request fails as timed out once nothing has
  // arrived for the limit (the limit is checked about once a second).
  ASSERT_TRUE(answers.wait_until(started + kLimit * 4,
                                 [&](const auto& e) { return count_prefix(e, "hung ") == kHung + 1; }))
      << count_prefix(answers.snapshot(), "hung ") << " of " << kHung + 1 << " hung requests ended";
  for (const auto& e : answers.snapshot()) {
    if (e.who.rfind("hung ", 0) != 0) continue;
    EXPECT_GE(e.at - started, kLimit) << e.who;
    if (e.who == "hung art") {
      EXPECT_EQ(e.text, "404");
    } else {
      EXPECT_TRUE(e.error) << e.who;
      EXPECT_EQ(e.text, "network error: error sending request: operation timed out") << e.who;
    }
  }
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A server address whose listener accepts nothing: each connection waits in
// the backlog until the listener closes.
class NeverAccepts {
 public:
  NeverAccepts() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd_, 4096), 0);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~NeverAccepts() { close(); }
  NeverAccepts(const NeverAccepts&) = delete;
  NeverAccepts& operator=(const NeverAccepts&) = delete;

  const std::string& url() const { return url_; }
  // Every waiting connection is reset.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string url_;
};

// Sends `count` nd_get_album calls that hang on the server; each answer is
// added as "flood".
void flood_with_hung_calls(AppHandle& app, Answers& answers, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(invoke_handler(app, Invocation{"nd_get_album", json{{"id", "al-" + std::to_string(i)}},
                                               [&answers](CommandResult r) {
                                                 answers.add("flood", r.text(), r.is_error());
                                               }}));
  }
}

// A flood of calls against a server that never answers starts no thread per
// call: beyond the bound they wait their turn, and every call is answered.
TEST(HungServer, AFloodOfHungCommandsStaysUnderTheThreadBound) {
  NeverAccepts server;
  testplayer::FakePlayer player;
  testplayer::Env env(player.handle);
  sign_in(env, server.url(), std::chrono::seconds(20));

  Answers answers;
  const std::size_t before = thread_count();
  constexpr std::size_t kCalls = 1000;
  flood_with_hung_calls(env.app, answers, kCalls);
  std::size_t most = 0;
  for (const auto until = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < until;) {
    most = std::max(most, thread_count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(most - before, TaskPool::kMaxCommandThreads + 8) << "threads before the flood: " << before;

  server.close();
  ASSERT_TRUE(answers.wait_until(Clock::now() + std::chrono::seconds(60),
                                 [&](const auto& e) { return e.size() == kCalls; }))
      << answers.snapshot().size() << " of " << kCalls << " calls answered";
  for (const auto& e : answers.snapshot()) {
    EXPECT_TRUE(e.error);
    EXPECT_EQ(e.text.rfind("network error: ", 0), 0u) << e.text;
  }
}

// Playback is what the user waits for: with every command thread held by a
// hung library call and hundreds more queued, the player commands still
// answer at once.
TEST(HungServer, PlayerCommandsDoNotQueueBehindHungLibraryCalls) {
  constexpr auto kLimit = std::chrono::seconds(20);
  NeverAccepts server;
  testplayer::FakePlayer player;
  testplayer::Env env(player.handle);
  sign_in(env, server.url(), kLimit);
  testplayer::write_file(env.tracks() / "song-1", "cached song bytes");
  testplayer::write_file(env.tracks() / "song-2", "cached song bytes");

  Answers answers;
  constexpr std::size_t kCalls = 3 * TaskPool::kMaxCommandThreads;
  flood_with_hung_calls(env.app, answers, kCalls);
  // Let the command lane fill up before the player is asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto asked = Clock::now();
  const std::vector<std::pair<std::string, json>> playback = {
      {"player_play", {{"songId", "song-1"}, {"fade", false}}},
      {"player_preload", {{"songId", "song-2"}}},
      {"player_set_upcoming", {{"songIds", {"song-2"}}, {"fade", false}}},
  };
  for (const auto& [name, args] : playback) {
    ASSERT_TRUE(invoke_handler(env.app, Invocation{name, args, [&answers, name](CommandResult r) {
                                                     answers.add(name, r.text(), r.is_error());
                                                   }}));
  }
  const bool answered = answers.wait_until(
      asked + kLimit / 4, [](const auto& e) { return count_prefix(e, "player_") == 3; });
  const auto early = answers.snapshot();
  EXPECT_TRUE(answered) << "the player commands waited behind the hung library calls";
  EXPECT_EQ(count_prefix(early, "flood"), 0u) << "a hung call ended before the limit; the test proves nothing";
  for (const auto& e : early) {
    if (e.who.rfind("player_", 0) == 0) {
      EXPECT_FALSE(e.error) << e.who << ": " << e.text;
    }
  }
  // Every call is answered before the test ends, whatever failed above.
  server.close();
  ASSERT_TRUE(answers.wait_until(Clock::now() + std::chrono::seconds(60), [&](const auto& e) {
    return count_prefix(e, "flood") == kCalls && count_prefix(e, "player_") == 3;
  }));
  auto sent = player.drain();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::holds_alternative<Cmd::Play>(sent[0].v));
}

}  // namespace
}  // namespace vt
