// The `art` scheme end to end: address parsing, the disk cache and its
// freshness, and fetching from a loopback music server.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "art/art.h"
#include "art/art_cache.h"
#include "base/tests/desktop_test_app.h"
#include "core/app_state.h"
#include "navidrome/client.h"
#include "net/task_pool.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CoverServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> hits{0};
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> asked;  // (id, size)
  std::string body = "\xFF\xD8\xFF\xE0jpeg-bytes";
  std::string content_type = "image/jpeg";
  int status = 200;

  CoverServer() {
    server.Get("/rest/getCoverArt", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      {
        // The handler runs on the server's own threads, not the test's, hence the lock here and
        // the atomic counter above.
        std::lock_guard lock(mutex);
        asked.emplace_back(req.get_param_value("id"), req.get_param_value("size"));
      }
      res.status = status;
      res.set_content(body, content_type);
    });
    // One request per connection, so that stop() never waits for an idle
    // keep-alive connection of the client's pool.
    server.set_keep_alive_max_count(1);
    // Binding happens before the thread starts, so the port is known here and `base()` can use it
    // as soon as the constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~CoverServer() {
    // Stopping comes first: the thread sits in the listening call until then, and joining it
    // earlier would wait forever.
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Gives each test its own temporary root, an application whose cache folder lies under it, and a
// registered but signed-out state. A test that needs the server calls `sign_in`; without that, a
// cache miss ends in 503.
class ArtScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vt-art-XXXXXX";
    root_ = ::mkdtemp(pattern);
    app_ = std::make_unique<testing::DesktopTestApp>(root_ / "cache");
    state_ = std::make_shared<AppState>();
    app_->manage(state_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Sets the client on the shared state already registered with the application, which is where
  // the request handler looks it up.
  void sign_in(const std::string& base) {
    state_->current_client.set(NavidromeClient(base, "alice", "sesame"));
  }
  // Turns the asynchronous answer into a return value. The callback refers to a promise in this
  // frame, so the function must not leave before the answer arrives: after ten seconds the
  // expectation fails, but `get` still waits.
  SchemeResponse request(const std::string& uri) {
    std::promise<SchemeResponse> done;
    auto answered = done.get_future();
    handle_art_request(*app_, uri, [&done](SchemeResponse r) { done.set_value(std::move(r)); });
    EXPECT_EQ(answered.wait_for(10s), std::future_status::ready);
    return answered.get();
  }
  fs::path art_dir() const { return root_ / "cache" / "art"; }
  void put_file(const std::string& name, const std::string& content, std::chrono::nanoseconds age) {
    fs::create_directories(art_dir());
    std::ofstream(art_dir() / name, std::ios::binary) << content;
    // Writing the file stamped it with the present time, so the age has to be applied afterwards.
    // A negative age puts the time in the future.
    fs::last_write_time(art_dir() / name, fs::file_time_type::clock::now() - age);
  }
  static std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path root_;
  std::unique_ptr<testing::DesktopTestApp> app_;
  std::shared_ptr<AppState> state_;
};

TEST(ArtAddress, IdAndSizeRules) {
  struct Case {
    const char* uri;
    const char* id;
    std::uint32_t size;
  };
  // The rows come in groups: valid, missing and malformed sizes, the u32 limit with 4294967295
  // accepted and 4294967296 refused, the key's place and case, then odd paths. Parsing leaves
  // "a%20b" and "a/b" as they are; refusing such ids is a later step.
  const Case cases[] = {
      {"art://localhost/al-42?size=120", "al-42", 120},
      {"art://localhost/al-42", "al-42", 300},
      {"art://localhost/al-42?size=", "al-42", 300},
      {"art://localhost/al-42?size=-5", "al-42", 300},
      {"art://localhost/al-42?size=12px", "al-42", 300},
      {"art://localhost/al-42?size=4294967296", "al-42", 300},
      {"art://localhost/al-42?size=4294967295", "al-42", 4294967295u},
      {"art://localhost/al-42?width=64&size=64", "al-42", 300},
      {"art://localhost/al-42?size=64&x=1", "al-42", 300},
      {"art://localhost/al-42?SIZE=64", "al-42", 300},
      {"art://localhost/al-42?size=+64", "al-42", 64},
      {"art://localhost/al-42?size=0", "al-42", 0},
      {"art://localhost/al-42?size=0300", "al-42", 300},
      {"art://localhost//al-42", "al-42", 300},
      {"art://localhost/", "", 300},
      {"art://localhost", "", 300},
      {"art://localhost/a%20b?size=5", "a%20b", 5},
      {"art://localhost/a/b", "a/b", 300},
  };
  for (const auto& c : cases) {
    auto parsed = parse_art_address(c.uri);
    EXPECT_EQ(parsed.id, c.id) << c.uri;
    EXPECT_EQ(parsed.size, c.size) << c.uri;
  }
}

TEST(ArtAddress, ContentTypeAndCacheHeader) {
  auto png = art_response(200, {0x89, 'P', 'N', 'G'});
  ASSERT_EQ(png.headers.size(), 2u);
  EXPECT_EQ(png.headers[0], (std::pair<std::string, std::string>{"content-type", "image/png"}));
  EXPECT_EQ(png.headers[1], (std::pair<std::string, std::string>{"cache-control", "public, max-age=86400"}));
  // Only a first byte of 0x89 means PNG. Everything else, even GIF or RIFF data and an empty body,
  // is labelled JPEG.
  for (std::vector<std::uint8_t> body : {std::vector<std::uint8_t>{}, {'G', 'I', 'F'}, {0xFF, 0xD8}, {'R', 'I', 'F', 'F'}}) {
    EXPECT_EQ(art_response(200, body).headers[0].second, "image/jpeg");
  }
}

TEST(ArtCache, FreshnessBoundary) {
  auto now = fs::file_time_type::clock::now();
  // 86,399.5 seconds are cut to 86,399 whole seconds, which is still below the limit of 86,400;
  // the next line sits exactly on the limit and is stale.
  EXPECT_TRUE(art_cache::is_fresh(now - 86'399'500ms, now));
  EXPECT_FALSE(art_cache::is_fresh(now - 86'400s, now));
  EXPECT_FALSE(art_cache::is_fresh(now + 1s, now));
  EXPECT_TRUE(art_cache::is_fresh(now, now));
}

TEST_F(ArtScheme, FetchesOnceThenServesFromTheCache) {
  CoverServer server;
  sign_in(server.base());
  // The id holds both "-" and "_", the two characters allowed besides letters and digits.
  auto first = request("art://localhost/al-42_x?size=120");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(text(first.body), server.body);
  EXPECT_EQ(first.headers[0].second, "image/jpeg");
  ASSERT_EQ(server.asked.size(), 1u);
  EXPECT_EQ(server.asked[0], (std::pair<std::string, std::string>{"al-42_x", "120"}));
  EXPECT_EQ(read(art_dir() / "al-42_x_120"), server.body);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(art_dir()), fs::directory_iterator()), 1);

  auto second = request("art://localhost/al-42_x?size=120");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(text(second.body), server.body);
  // Still one hit, so the second answer came from the file.
  EXPECT_EQ(server.hits.load(), 1);

  // 0300 and 300 name the same file.
  request("art://localhost/al-7?size=0300");
  request("art://localhost/al-7?size=300");
  // One hit for al-42_x and one for al-7: the size is turned into a number before it becomes part
  // of the file name, so the second spelling finds the first one's file.
  EXPECT_EQ(server.hits.load(), 2);
  EXPECT_TRUE(fs::exists(art_dir() / "al-7_300"));
}

TEST_F(ArtScheme, InvalidIdsAre400WithoutTouchingDiskOrServer) {
  CoverServer server;
  sign_in(server.base());
  // An empty id, escapes, dots, slashes and raw non-ASCII bytes. Ids are not decoded, so the "%"
  // alone is enough to refuse an escaped one.
  for (const char* uri : {"art://localhost/", "art://localhost/a%20b", "art://localhost/a.b",
                          "art://localhost/a/b", "art://localhost/%C3%A9", "art://localhost/\xC3\xA9",
                          "art://localhost/../../etc/passwd"}) {
    auto response = request(uri);
    EXPECT_EQ(response.status, 400) << uri;
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers[0].second, "image/jpeg");
    EXPECT_EQ(response.headers[1].second, "public, max-age=86400");
  }
  EXPECT_EQ(server.hits.load(), 0);
  // Not even the cache folder was made, because the id is checked before the blocking task that
  // would look for it.
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

TEST_F(ArtScheme, FreshnessDecidesBetweenFileAndServer) {
  CoverServer server;
  sign_in(server.base());
  // a day less 20 s: the margin a loaded machine needs between writing the file and asking for it
  put_file("fresh_300", "cached-fresh", 86'380s);
  // Exactly a day old when written, and so no longer fresh when it is asked for.
  put_file("old_300", "cached-old", 86'400s);
  // Dated an hour ahead. A future time counts as stale, or a wrong clock could keep a file in use
  // far beyond a day.
  put_file("future_300", "cached-future", -3600s);

  EXPECT_EQ(text(request("art://localhost/fresh").body), "cached-fresh");
  EXPECT_EQ(server.hits.load(), 0);
  EXPECT_EQ(text(request("art://localhost/old").body), server.body);
  EXPECT_EQ(text(request("art://localhost/future").body), server.body);
  EXPECT_EQ(server.hits.load(), 2);
  // The refetched cover has replaced the outdated file under the same name.
  EXPECT_EQ(read(art_dir() / "old_300"), server.body);
}

TEST_F(ArtScheme, SignedOutServesFreshFilesElse503) {
  // No test server and no sign-in here: the fresh file alone has to answer the first request.
  put_file("al-1_300", "cached", 10s);
  auto cached = request("art://localhost/al-1");
  EXPECT_EQ(cached.status, 200);
  EXPECT_EQ(text(cached.body), "cached");

  auto missing = request("art://localhost/al-2");
  EXPECT_EQ(missing.status, 503);
  EXPECT_TRUE(missing.body.empty());
  EXPECT_EQ(missing.headers[0].second, "image/jpeg");
}

TEST_F(ArtScheme, UnreachableServerLogsWithoutCredentialsAnd404) {
  // Starting a server and letting it go yields a port on which nothing listens any more, so the
  // connection is refused.
  int closed_port = 0;
  {
    CoverServer gone;
    closed_port = gone.port;
  }
  sign_in("http://127.0.0.1:" + std::to_string(closed_port));
  // 90,000 seconds is past the limit of 86,400, so a fetch is tried. The old file must neither be
  // served in place of the failed fetch nor be changed by it.
  put_file("al-1_300", "stale", 90'000s);
  ::testing::internal::CaptureStderr();
  auto response = request("art://localhost/al-1");
  // The log line is written before the answer is sent, so it is complete once `request` has
  // returned.
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(log.rfind("art: fetch failed for al-1: network error: ", 0), 0u) << log;
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(log.find("alice"), std::string::npos) << log;
  // "t=" would be the token's parameter in the request address; no part of the query may appear.
  EXPECT_EQ(log.find("t="), std::string::npos) << log;
  EXPECT_EQ(read(art_dir() / "al-1_300"), "stale");
}

TEST_F(ArtScheme, ServerErrorStatusIs404) {
  CoverServer server;
  server.status = 404;
  sign_in(server.base());
  ::testing::internal::CaptureStderr();
  auto response = request("art://localhost/al-9");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.status, 404);
  // An HTTP error status is logged with the same "network error" wording as a refused connection.
  EXPECT_EQ(log.rfind("art: fetch failed for al-9: network error: ", 0), 0u) << log;
  EXPECT_FALSE(fs::exists(art_dir() / "al-9_300"));
}

// Navidrome refuses a cover (wrong credentials after a password change, an
// unknown id) with status 200 and an error envelope: that is no image.
TEST_F(ArtScheme, ServerRefusalIs404AndNothingIsCached) {
  CoverServer server;
  sign_in(server.base());
  server.content_type = "application/json";
  server.body = R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong username or password"}}})";
  ::testing::internal::CaptureStderr();
  auto refused = request("art://localhost/al-9");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused.status, 404);
  EXPECT_TRUE(refused.body.empty());
  // The whole log is compared here: the reason comes from the envelope's message, although the
  // HTTP status was 200.
  EXPECT_EQ(log, "art: fetch failed for al-9: server error: Wrong username or password\n");
  EXPECT_FALSE(fs::exists(art_dir() / "al-9_300"));

  // Signed in again: the cover comes from the server, not from a cache.
  server.content_type = "image/jpeg";
  server.body = "\xFF\xD8\xFF\xE0jpeg-bytes";
  auto served = request("art://localhost/al-9");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(text(served.body), server.body);
  // Two hits show that the refusal was not remembered: the second request went to the server
  // again.
  EXPECT_EQ(server.hits.load(), 2);
}

TEST_F(ArtScheme, FolderAtTheCachePathIsAMiss) {
  CoverServer server;
  sign_in(server.base());
  // A folder takes the very name the cover file would have. Reading it counts as a miss, and the
  // answer must not depend on whether the image can be stored there.
  fs::create_directories(art_dir() / "al-5_300");
  auto response = request("art://localhost/al-5");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text(response.body), server.body);
  EXPECT_EQ(server.hits.load(), 1);
}

TEST_F(ArtScheme, PngAndEmptyBodies) {
  CoverServer server;
  sign_in(server.base());
  server.body = "\x89PNG\r\n";
  auto png = request("art://localhost/pic?size=64");
  EXPECT_EQ(png.headers[0].second, "image/png");

  // An empty body with status 200 and an image type is accepted as a cover and stored as an empty
  // file.
  server.body.clear();
  auto empty = request("art://localhost/blank");
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.headers[0].second, "image/jpeg");
  EXPECT_TRUE(fs::exists(art_dir() / "blank_300"));
  EXPECT_EQ(request("art://localhost/blank").status, 200);
  // One hit for "pic" and one for "blank"; the repeated request for "blank" was served from its
  // empty file.
  EXPECT_EQ(server.hits.load(), 2);
}

// A link at a cover's cache path (the fallback folder lies where others can
// write) must never serve the file it points at.
TEST_F(ArtScheme, LinkAtTheCachePathIsAMissAndGetsReplaced) {
  CoverServer server;
  sign_in(server.base());
  std::ofstream(root_ / "private-file", std::ios::binary) << "not a cover";
  fs::create_directories(art_dir());
  fs::create_symlink(root_ / "private-file", art_dir() / "al-6_300");
  // The check looks at the link itself and not at its target, so a recent target file does not
  // make it fresh.
  EXPECT_FALSE(art_cache::has_fresh(art_dir() / "al-6_300"));

  auto response = request("art://localhost/al-6");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text(response.body), server.body);
  EXPECT_EQ(server.hits.load(), 1);
  // The new file took the place of the link. Had it been written through the link, the private
  // file would now hold the image.
  EXPECT_FALSE(fs::is_symlink(art_dir() / "al-6_300"));
  EXPECT_EQ(read(art_dir() / "al-6_300"), server.body);
  EXPECT_EQ(read(root_ / "private-file"), "not a cover");
}

// Without a cache folder the covers go to the system temporary folder: into
// a folder of this user's own that only they can enter.
// When the system has no thread to give, the request still gets its answer
// (else the web view's image request would never end) and nothing unwinds
// into the caller.
TEST_F(ArtScheme, ARequestWhoseTaskCannotStartIsAnsweredWithAnError) {
  CoverServer server;
  sign_in(server.base());
  std::atomic<bool> refuse{false};
  // The pool starts its threads through this function, so the test can make it fail the way a
  // system without spare threads would.
  TaskPool pool(1, 8, [&](std::function<void()> run) {
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(run));
  });
  // Switched on only after the pool is built, so that construction itself is not refused.
  refuse = true;
  std::promise<SchemeResponse> done;
  auto answered = done.get_future();
  EXPECT_NO_THROW(handle_art_request(*app_, "art://localhost/al-1", [&done](SchemeResponse r) {
    done.set_value(std::move(r));
  }, pool));
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the request was dropped unanswered";
  auto response = answered.get();
  EXPECT_EQ(response.status, 503);
  EXPECT_TRUE(response.body.empty());
  // The client was signed in, so zero hits show that the 503 came from the failed start and not
  // from a fetch.
  EXPECT_EQ(server.hits.load(), 0);
}

// Covers the fallback for an application that names no cache folder. TMPDIR points into the test's
// own root, so the fallback folder is made there and not in the real temporary folder.
class TemporaryArtFolder : public ArtScheme {
 protected:
  void SetUp() override {
    ArtScheme::SetUp();
    if (const char* tmpdir = std::getenv("TMPDIR")) saved_ = tmpdir;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    // An unset variable and an empty one differ, so the former state is restored exactly: put back
    // when there was a value, removed when there was none.
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    ArtScheme::TearDown();
  }
  fs::path folder() const { return root_ / "vantorin-art"; }
  std::optional<std::string> saved_;
  testing::DesktopTestApp no_cache_folder_;
};

TEST_F(TemporaryArtFolder, IsMadePrivate) {
  EXPECT_EQ(art_cache::dir(no_cache_folder_), folder());
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
}

TEST_F(TemporaryArtFolder, AnOwnOpenFolderIsClosed) {
  fs::create_directory(folder());
  // Set explicitly, because the process's umask may have narrowed the permissions at creation. The
  // call below must bring them back to the owner alone.
  fs::permissions(folder(), fs::perms::all);
  EXPECT_EQ(art_cache::dir(no_cache_folder_), folder());
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
}

TEST_F(TemporaryArtFolder, ALinkInItsPlaceIsNotUsed) {
  // The target is a real folder of the same user, so the refusal comes from the link and not from
  // its owner.
  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", folder());
  EXPECT_FALSE(art_cache::dir(no_cache_folder_).has_value());
}

TEST_F(TemporaryArtFolder, AnotherUsersFolderIsNotUsedAndCoversStillShow) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  fs::create_directory(folder());
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(art_cache::dir(no_cache_folder_).has_value());

  CoverServer server;
  // This application has its own registry, so the state the base fixture registered with `app_` is
  // not visible to it.
  state_ = std::make_shared<AppState>();
  state_->current_client.set(NavidromeClient(server.base(), "alice", "sesame"));
  no_cache_folder_.manage(state_);
  std::promise<SchemeResponse> done;
  handle_art_request(no_cache_folder_, "art://localhost/al-1", [&done](SchemeResponse r) { done.set_value(std::move(r)); });
  auto response = done.get_future().get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text(response.body), server.body);
  // With no usable folder there is no cache path, so the cover went straight to the page and
  // nothing was written.
  EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
}  // namespace vt
