#include "tracks/track_cache.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "app/tests/player_test_support.h"
#include "core/current_client.h"
#include "decode/tests/test_audio.h"
#include "navidrome/client.h"
#include "net/http_client.h"
#include "net/tests/support/test_server.h"
#include "player/audio_loop.h"
#include "player/output_memory.h"

// Every fsync of this test program passes through here, so that a test can
// see which file was flushed and what the cache folder held at that moment.
namespace {
struct SyncRecord {
  std::string path;
  std::uintmax_t size = 0;
  bool final_name_existed = false;
};
std::mutex sync_lock;
std::vector<SyncRecord> sync_log;
}  // namespace

extern "C" int fsync(int fd) {
  char target[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const auto n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0) {
    const std::filesystem::path path(std::string(target, static_cast<std::size_t>(n)));
    std::error_code ec;
    SyncRecord rec{path.string(), std::filesystem::file_size(path, ec),
                   std::filesystem::exists(path.parent_path() / "s1", ec)};
    std::lock_guard guard(sync_lock);
    sync_log.push_back(rec);
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testplayer::Env;
using testplayer::FakePlayer;
using testplayer::TempDir;
using ::testing::HasSubstr;

constexpr std::uint64_t GiB = 1024ULL * 1024 * 1024;

TEST(TrackCache, SongIdRule) {
  for (const char* ok : {"a", "Zz09-_", "4f2c9e1d-aa_BB"}) EXPECT_TRUE(valid_song_id(ok)) << ok;
  for (const char* bad : {"", "a/b", "..", "a.b", "a b", "caf\xc3\xa9", "a\\b", "%2e"}) {
    EXPECT_FALSE(valid_song_id(bad)) << bad;
  }
}

TEST(TrackCache, FreshForJustUnderSevenDays) {
  const auto now = fs::file_time_type::clock::now();
  EXPECT_TRUE(is_fresh(now - 604'799s, now));
  EXPECT_TRUE(is_fresh(now - 604'799s - 999ms, now));
  EXPECT_FALSE(is_fresh(now - 604'800s, now));
  EXPECT_TRUE(is_fresh(now, now));
  EXPECT_FALSE(is_fresh(now + 1s, now)) << "a time in the future is not trusted";
}

TEST(TrackCache, FolderIsTracksInTheCacheFolder) {
  testing::DesktopTestApp with("/x/cache");
  EXPECT_EQ(track_cache_dir(with), fs::path("/x/cache/tracks"));
}

TEST(TrackCache, OnlyAFreshRegularFileIsUsed) {
  FakePlayer fake;
  Env env(fake.handle);
  const auto now = fs::file_time_type::clock::now();
  testplayer::write_file(env.tracks() / "fresh", "fresh-bytes");
  fs::last_write_time(env.tracks() / "fresh", now - 604'700s);
  testplayer::write_file(env.tracks() / "stale", "stale-bytes");
  fs::last_write_time(env.tracks() / "stale", now - 604'900s);
  testplayer::write_file(env.tracks() / "future", "future-bytes");
  fs::last_write_time(env.tracks() / "future", now + 3600s);
  fs::create_directories(env.tracks() / "folder");

  auto fresh = get_track_stream(env.app, *env.state, "fresh");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh.buf->completed_bytes(), (std::vector<std::uint8_t>{'f', 'r', 'e', 's', 'h', '-', 'b', 'y', 't', 'e', 's'}));
  for (const char* id : {"stale", "future", "folder", "missing"}) {
    auto r = get_track_stream(env.app, *env.state, id);
    EXPECT_FALSE(r) << id;
    EXPECT_EQ(r.error, "not logged in") << id;
  }
  EXPECT_EQ(get_track_stream(env.app, *env.state, "../tracks/fresh").error, "invalid song id");
}

// Files of the given sizes (sparse, so they take no room) with ascending
// modification times, oldest first.
std::vector<fs::path> make_files(const fs::path& dir, const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::vector<fs::path> out;
  auto t = fs::file_time_type::clock::now() - 1h;
  for (const auto& [name, size] : files) {
    testplayer::write_file(dir / name, "");
    fs::resize_file(dir / name, size);
    fs::last_write_time(dir / name, t);
    t += 1min;
    out.push_back(dir / name);
  }
  return out;
}

TEST(TrackCache, EvictionRemovesTheOldestUntilUnderTheLimit) {
  TempDir tmp;
  auto f = make_files(tmp.path, {{"old", GiB * 3 / 2}, {"mid", GiB * 2 / 5}, {"new", GiB / 5}});
  evict_track_cache(tmp.path);
  EXPECT_FALSE(fs::exists(f[0]));
  EXPECT_TRUE(fs::exists(f[1]));
  EXPECT_TRUE(fs::exists(f[2]));
}

TEST(TrackCache, AnUnremovableFileStillCounts) {
  TempDir tmp;
  auto f = make_files(tmp.path, {{"old", GiB * 3 / 2}, {"mid", GiB * 2 / 5}, {"new", GiB / 5}});
  std::vector<fs::path> tried;
  evict_track_cache(tmp.path, kTrackCacheLimit, [&](const fs::path& p) {
    tried.push_back(p);
    if (p == f[0]) return false;
    return fs::remove(p);
  });
  EXPECT_EQ(tried, (std::vector<fs::path>{f[0], f[1]}));
  EXPECT_TRUE(fs::exists(f[0]));
  EXPECT_FALSE(fs::exists(f[1]));
  EXPECT_TRUE(fs::exists(f[2]));
}

TEST(TrackCache, EvictionCountsOnlyRegularFilesAndKeepsListingOrderForTies) {
  TempDir tmp;
  const fs::path dir = tmp.path / "tracks";
  make_files(tmp.path, {{"outside", 3 * GiB}});
  fs::create_directories(dir / "sub");
  make_files(dir / "sub", {{"inner", 3 * GiB}});
  fs::create_symlink(tmp.path / "outside", dir / "link");
  make_files(dir, {{"a", GiB}});
  evict_track_cache(dir);
  EXPECT_TRUE(fs::exists(dir / "sub" / "inner"));
  EXPECT_TRUE(fs::exists(tmp.path / "outside"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "a"));

  // Equal times: the first in listing order goes first.
  TempDir ties;
  const auto t = fs::file_time_type::clock::now() - 1h;
  for (const char* name : {"p", "q", "r"}) {
    testplayer::write_file(ties.path / name, "");
    fs::resize_file(ties.path / name, GiB);
    fs::last_write_time(ties.path / name, t);
  }
  std::vector<fs::path> listed;
  for (const auto& e : fs::directory_iterator(ties.path)) listed.push_back(e.path());
  evict_track_cache(ties.path);
  EXPECT_FALSE(fs::exists(listed[0]));
  EXPECT_TRUE(fs::exists(listed[1]));
  EXPECT_TRUE(fs::exists(listed[2]));
}

TEST(TrackCache, CacheFileAppearsWholeOrNotAtAll) {
  TempDir tmp;
  {
    std::lock_guard guard(sync_lock);
    sync_log.clear();
  }
  write_cache_file(tmp.path / "tracks", "s1", {1, 2, 3});
  {
    // Flushed to the disk under its temporary name, before the rename.
    std::lock_guard guard(sync_lock);
    ASSERT_EQ(sync_log.size(), 1u);
    const fs::path synced(sync_log[0].path);
    EXPECT_EQ(synced.parent_path(), fs::canonical(tmp.path / "tracks"));
    EXPECT_EQ(synced.filename().string().rfind(".s1.", 0), 0u) << synced;
    EXPECT_EQ(sync_log[0].size, 3u);
    EXPECT_FALSE(sync_log[0].final_name_existed);
  }
  EXPECT_EQ(testplayer::read_text(tmp.path / "tracks" / "s1"), std::string("\x01\x02\x03"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path / "tracks")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
  // A folder that cannot be made: nothing written, nothing thrown.
  testplayer::write_file(tmp.path / "blocker", "x");
  write_cache_file(tmp.path / "blocker" / "tracks", "s1", {1});
  EXPECT_FALSE(fs::exists(tmp.path / "blocker" / "tracks"));
}

// A part file is always made afresh: whatever already lies at a name a
// writer might pick (here a link to a file of the user's) is never written
// through.
TEST(TrackCache, PartFilesAreNeverOnesThatExistedBefore) {
  TempDir tmp;
  const fs::path dir = tmp.path / "tracks";
  fs::create_directories(dir);
  testplayer::write_file(tmp.path / "victim", "precious");
  for (int n = 0; n < 64; ++n) {
    const auto name = ".s1." + std::to_string(::getpid()) + "." + std::to_string(n) + ".part";
    fs::create_symlink(tmp.path / "victim", dir / name);
  }
  write_cache_file(dir, "s1", {1, 2, 3});
  EXPECT_EQ(testplayer::read_text(tmp.path / "victim"), "precious");
  EXPECT_EQ(testplayer::read_text(dir / "s1"), std::string("\x01\x02\x03"));
  EXPECT_EQ(fs::status(dir / "s1").type(), fs::file_type::regular);
}

// A music server serving `stream` replies, and the environment signed in to it.
struct ServedEnv {
  explicit ServedEnv(std::function<vt::testing::TestReply(const vt::testing::TestRequest&)> reply,
                     std::chrono::seconds stall = 30s)
      : server(std::move(reply)), env(fake.handle) {
    HttpClientOptions options;
    options.stream_stall_timeout = stall;
    env.state->current_client.set(NavidromeClient(server.url(), "u", "p", options));
  }
  std::optional<StreamBuf> wait_complete(StreamBuf buf) {
    for (int i = 0; i < 1000; ++i) {
      if (buf.completed_bytes()) return buf;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  bool wait_file(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(p);
  }
  vt::testing::TestServer server;
  FakePlayer fake;
  Env env;
};

TEST(TrackDownload, CompletedDownloadIsCachedAndReadNextTime) {
  const std::string body(100000, 'z');
  ServedEnv s([&](const vt::testing::TestRequest& r) {
    EXPECT_EQ(r.path(), "/rest/stream");
    EXPECT_EQ(r.query_value("id"), "song_7");
    auto reply = vt::testing::TestReply::bytes(body, "audio/mpeg");
    reply.framing = vt::testing::TestReply::Framing::Chunked;  // no Content-Length
    return reply;
  });
  auto track = get_track_stream(s.env.app, *s.env.state, "song_7");
  ASSERT_TRUE(track);
  ASSERT_TRUE(s.wait_complete(*track.buf));
  ASSERT_TRUE(s.wait_file(s.env.tracks() / "song_7"));
  EXPECT_EQ(testplayer::read_text(s.env.tracks() / "song_7"), body);
  auto again = get_track_stream(s.env.app, *s.env.state, "song_7");
  ASSERT_TRUE(again);
  EXPECT_EQ(again.buf->completed_bytes()->size(), body.size());
  EXPECT_EQ(s.server.request_count(), 1u);
}

TEST(TrackDownload, FailedDownloadWritesNothing) {
  ServedEnv s([](const vt::testing::TestRequest&) {
    auto reply = vt::testing::TestReply::bytes(std::string(50000, 'q'));
    reply.drop_after = 20000;
    return reply;
  });
  ::testing::internal::CaptureStderr();
  auto track = get_track_stream(s.env.app, *s.env.state, "broken");
  ASSERT_TRUE(track);
  StreamReader reader(*track.buf);
  std::vector<std::uint8_t> sink(65536);
  std::size_t got = 0;
  IoResult<std::size_t> r = std::size_t{0};
  while ((r = reader.read(sink.data(), sink.size())) && r.value() > 0) got += r.value();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "track download failed");
  EXPECT_EQ(got, 20000u);
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("stream: download error: "));
  EXPECT_FALSE(fs::exists(s.env.tracks() / "broken"));
}

// Navidrome refuses a stream (wrong credentials, unknown id) with status 200
// and an error envelope: the song fails, and the refusal is never cached.
TEST(TrackDownload, ServerRefusalFailsTheSongAndIsNotCached) {
  ServedEnv s([](const vt::testing::TestRequest&) {
    return vt::testing::TestReply::json(
        R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong username or password"}}})");
  });
  ::testing::internal::CaptureStderr();
  auto track = get_track_stream(s.env.app, *s.env.state, "refused");
  ASSERT_TRUE(track);
  StreamReader reader(*track.buf);
  std::vector<std::uint8_t> sink(4096);
  auto r = reader.read(sink.data(), sink.size());
  EXPECT_FALSE(r.ok());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "stream: download error: server error: Wrong username or password\n");
  EXPECT_FALSE(fs::exists(s.env.tracks() / "refused"));
}

TEST(TrackDownload, ASongOverTheBuffersLimitFailsAndIsNotCached) {
  ServedEnv s([](const vt::testing::TestRequest&) {
    auto reply = vt::testing::TestReply::bytes(std::string(200000, 'o'), "audio/mpeg");
    reply.framing = vt::testing::TestReply::Framing::Chunked;
    return reply;
  });
  auto server = client(*s.env.state);
  StreamBuf buf(100000);
  ::testing::internal::CaptureStderr();
  download_track(server, "long", buf, s.env.tracks());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "stream: download error: reply too large (over 100000 bytes)\n");
  EXPECT_TRUE(buf.failed_before_end());
  EXPECT_FALSE(fs::exists(s.env.tracks() / "long"));
}

// Without a cache folder from the desktop, the tracks are kept in the
// system's temporary folder, where anyone can make folders and links: only
// a folder that is this user's own, private and no link is used; otherwise
// songs play without a disk cache.
class TemporaryTrackFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tmpdir = std::getenv("TMPDIR")) saved_ = tmpdir;
    ::setenv("TMPDIR", root_.path.c_str(), 1);
    env_.app.manage(env_.state);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  fs::path folder() const { return root_.path / "vantorin-tracks"; }

  // Signs in to a server of 5,000-byte songs.
  void serve_songs() {
    server_.emplace([](const vt::testing::TestRequest&) {
      return vt::testing::TestReply::bytes(std::string(5000, 's'), "audio/mpeg");
    });
    env_.state->current_client.set(NavidromeClient(server_->url(), "u", "p"));
  }
  // Plays the song to its end, as a download would deliver it.
  void download(const std::string& id) {
    auto track = get_track_stream(env_.app, *env_.state, id);
    ASSERT_TRUE(track) << track.error;
    for (int i = 0; i < 1000 && !track.buf->completed_bytes(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(track.buf->completed_bytes()->size(), 5000u);
    // The cache file is written after the buffer is complete.
    std::this_thread::sleep_for(300ms);
  }

  TempDir root_;
  std::optional<std::string> saved_;
  std::optional<vt::testing::TestServer> server_;
  struct NoCacheFolder {
    testing::DesktopTestApp app;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
  } env_;
};

TEST_F(TemporaryTrackFolder, IsMadePrivateAndKeepsTheSongs) {
  serve_songs();
  download("s1");
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(testplayer::read_text(folder() / "s1"), std::string(5000, 's'));
  // An own folder made open earlier is closed.
  fs::permissions(folder(), fs::perms::all);
  download("s2");
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(folder() / "s2"));
}

TEST_F(TemporaryTrackFolder, ALinkOrAnotherUsersFolderIsNotUsed) {
  const fs::path elsewhere = root_.path / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { fs::create_directory_symlink(elsewhere, folder()); }},
      {"another user's folder",
       [&] {
         fs::create_directory(folder());
         testplayer::write_file(folder() / "s1", "planted");
         ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "another user's folder" && ::geteuid() != 0) {
      std::cout << "skipped: needs root to hand a folder to another user\n";
      continue;
    }
    fs::remove_all(folder());
    fs::remove_all(elsewhere);
    testplayer::write_file(elsewhere / "s1", "planted");
    c.prepare();
    env_.state->current_client.set(std::nullopt);
    EXPECT_EQ(get_track_stream(env_.app, *env_.state, "s1").error, "not logged in")
        << c.name << ": a planted song was played";
    serve_songs();
    download("s2");
    EXPECT_FALSE(fs::exists(folder() / "s2")) << c.name;
    EXPECT_FALSE(fs::exists(elsewhere / "s2")) << c.name;
  }
}

TEST(TrackDownload, UnwritableCacheStillPlays) {
  const std::string body(5000, 'w');
  ServedEnv s([&](const vt::testing::TestRequest&) { return vt::testing::TestReply::bytes(body); });
  // The cache folder's parent is a plain file: nothing can be created there.
  testplayer::write_file(s.env.dir.path / "cache", "not a folder");
  auto track = get_track_stream(s.env.app, *s.env.state, "w1");
  ASSERT_TRUE(track);
  auto done = s.wait_complete(*track.buf);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->completed_bytes()->size(), body.size());
}

// True once `done` holds, checked every 10 ms for at most `limit`.
template <typename Pred>
bool eventually(std::chrono::milliseconds limit, Pred done) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::set<std::string> cached_songs(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// Clicking through songs of a slow server: each click lets go of the song
// before. Only a few downloads stay in flight (the newest, kept for the
// cache); the others are cancelled, their connections closed and nothing
// of them cached, and the song asked for last arrives whole.
TEST(TrackDownload, SkippingThroughSongsKeepsOnlyAFewDownloadsInFlight) {
  // About 4 s a song.
  const std::string body(1200 * 1024, 'k');
  ServedEnv s([&](const vt::testing::TestRequest&) {
    auto reply = vt::testing::TestReply::bytes(body, "audio/mpeg");
    reply.piece = 32 * 1024;
    reply.piece_pause = 100ms;
    return reply;
  });
  std::optional<StreamBuf> playing;
  for (int i = 1; i <= 20; ++i) {
    auto track = get_track_stream(s.env.app, *s.env.state, "s" + std::to_string(i));
    ASSERT_TRUE(track) << track.error;
    playing = std::move(track.buf);
    std::this_thread::sleep_for(50ms);
  }
  const std::size_t most = DownloadLimits{}.most_in_flight;
  // A cancelled transfer notices within about a second; the server sees the
  // connection closed at its next write.
  EXPECT_TRUE(eventually(3s, [&] { return s.server.open_connections() <= most; }))
      << s.server.open_connections() << " connections open";

  ASSERT_TRUE(s.wait_complete(*playing));
  ASSERT_TRUE(eventually(10s, [&] { return s.env.state->downloads.in_flight() == 0; }));
  EXPECT_TRUE(eventually(2s, [&] { return cached_songs(s.env.tracks()).size() == most; }));
  EXPECT_EQ(cached_songs(s.env.tracks()), (std::set<std::string>{"s17", "s18", "s19", "s20"}));
}

// A server trickling bytes cannot keep a song nobody wants downloading for
// good; the song playing is never cut for being slow.
TEST(TrackDownload, AnAbandonedTricklingDownloadEndsButAHeldOneGoesOn) {
  ServedEnv s([](const vt::testing::TestRequest&) {
    auto reply = vt::testing::TestReply::bytes(std::string(1 << 20, 't'), "audio/mpeg");
    reply.piece = 16;
    reply.piece_pause = 100ms;
    return reply;
  });
  s.env.state->downloads = TrackDownloads(DownloadLimits{4, 4096, 500ms});
  auto held = get_track_stream(s.env.app, *s.env.state, "held");
  ASSERT_TRUE(held);
  ASSERT_TRUE(get_track_stream(s.env.app, *s.env.state, "dropped"));
  ASSERT_TRUE(eventually(2s, [&] { return s.server.request_count() == 2; }));

  EXPECT_TRUE(eventually(5s, [&] { return s.server.open_connections() == 1; }))
      << "the abandoned download still runs";
  const auto received = held.buf->received_bytes();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(s.server.open_connections(), 1u);
  EXPECT_FALSE(held.buf->failed_before_end());
  EXPECT_GT(held.buf->received_bytes(), received);

  held.buf.reset();
  EXPECT_TRUE(eventually(5s, [&] { return s.server.open_connections() == 0; }))
      << "the song let go of still runs";
  EXPECT_TRUE(cached_songs(s.env.tracks()).empty());
}

// A download that stops delivering ends the song instead of holding it
// forever: the connection is given up, the buffer fails, the decoder ends.
// Meanwhile the song shows as waiting; it is cut short, not ended, with the
// download's reason.
TEST(TrackDownload, StalledDownloadCutsTheSongShort) {
  std::vector<std::int16_t> pcm(44100 * 5, 3000);
  const auto wav = testaudio::wav_bytes(pcm, 1, 44100);
  ServedEnv s(
      [&](const vt::testing::TestRequest&) {
        auto reply = vt::testing::TestReply::bytes(std::string(wav.begin(), wav.end()), "audio/wav");
        // 1.7 s of the song: enough to open it and play a while.
        reply.stall_after = 150000;
        reply.stall = 20s;
        return reply;
      },
      // Given up more than a second after what came has been played.
      3s);
  auto device = MemoryDevice::create({44100, 1}, MemoryDevice::Pace::Real);
  s.env.state->player = spawn_engine(device, steady_engine_clock());
  ::testing::internal::CaptureStderr();
  auto track = get_track_stream(s.env.app, *s.env.state, "stall");
  ASSERT_TRUE(track);
  s.env.state->player.send(Cmd::Play{*track.buf, false, std::nullopt});
  Status st;
  bool waited = false;
  for (int i = 0; i < 600; ++i) {
    st = s.env.state->player.get_status();
    waited = waited || st.waiting;
    if (st.cut == 1 || st.ended == 1) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(waited);
  EXPECT_EQ(st.cut, 1u);
  EXPECT_EQ(st.ended, 0u);
  EXPECT_THAT(st.failure, ::testing::StartsWith("network error: "));
  EXPECT_EQ(st.plays, 1u);
  EXPECT_FALSE(st.active);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("stream: download error: "));
  s.env.state->player = PlayerHandle{};
}

}  // namespace
}  // namespace vt
