// The Now Playing thread over MPRIS on a private session bus, driven and
// read by playerctl, the desktop's own MPRIS client.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/tests/desktop_test_app.h"
#include "base/tests/session_bus.h"
#include "media/media_loop.h"
#include "media/mpris.h"
#include "net/task_pool.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One private bus serves the whole test program, so tests must leave the player's name free for
// the next one.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_ = std::make_unique<testing::PrivateSession>(); }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<testing::PrivateSession> session_;
};

// Registered during static initialisation, before the tests start; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// Gives the command's standard output without trailing newlines. A command that fails or cannot
// start usually yields an empty string, which the tests also use to mean "not there".
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string playerctl(const std::string& args) { return run("playerctl -p vantorin " + args); }

// Polls until the command prints `expected` (at most 10 s); gives the last output.
std::string wait_output(const std::string& args, const std::string& expected) {
  std::string out;
  // Publications pass through a channel, a thread and the bus before a client sees them, so a
  // single read would race. The last output is returned even on a timeout, so the failed
  // expectation shows what was there.
  for (int i = 0; i < 500; ++i) {
    out = playerctl(args);
    if (out == expected) break;
    std::this_thread::sleep_for(20ms);
  }
  return out;
}

// Everything the player signals on the bus, as printed GVariants.
class SignalLog {
 public:
  // Listens on a connection and thread of its own, so signals are recorded while the test blocks
  // in playerctl. Returns only when the subscription is active; signals sent after that are not
  // missed.
  SignalLog() {
    thread_ = std::thread([this] {
      GMainContext* context = g_main_context_new();
      // Must precede the subscription: GDBus delivers signals to the context that is the thread's
      // default when subscribing.
      g_main_context_push_thread_default(context);
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          std::getenv("DBUS_SESSION_BUS_ADDRESS"),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      // Filters by object path alone, so both PropertiesChanged and Seeked are recorded, from
      // whichever player sends them.
      guint id = g_dbus_connection_signal_subscribe(
          bus, nullptr, nullptr, nullptr, "/org/mpris/MediaPlayer2", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
             GVariant* parameters, gpointer data) {
            auto* self = static_cast<SignalLog*>(data);
            // Printed without type annotations, giving entries such as "Seeked (100000000,)".
            gchar* text = g_variant_print(parameters, FALSE);
            std::lock_guard lock(self->mutex_);
            self->signals_.push_back(std::string(signal) + " " + text);
            g_free(text);
            self->changed_.notify_all();
          },
          this, nullptr);
      // Make sure the match rule is in place before the test goes on.
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      {
        // context_ is set under the same lock as ready_, so the destructor can wake a context that
        // is known to be there.
        std::lock_guard lock(mutex_);
        context_ = context;
        ready_ = true;
        changed_.notify_all();
      }
      while (!stop_) g_main_context_iteration(context, TRUE);
      g_dbus_connection_signal_unsubscribe(bus, id);
      g_object_unref(bus);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~SignalLog() {
    // The flag goes first: woken before it was set, the loop could fall asleep again and the join
    // would hang.
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
  }

  // Waits until a signal containing `needle` has arrived.
  bool wait_for(const std::string& needle) {
    // Searches the whole log, so a signal that arrived before the call counts too.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      for (const auto& s : signals_) {
        if (s.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  // Counts signals that contain the text, not the occurrences within one signal.
  std::size_t count(const std::string& needle) {
    std::size_t n = 0;
    for (const auto& s : all()) n += s.find(needle) != std::string::npos;
    return n;
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> signals_;
  bool ready_ = false;
  // Atomic because the test thread sets it while the listening thread reads it without the mutex.
  std::atomic<bool> stop_{false};
  GMainContext* context_ = nullptr;
};

// Runs the real media loop on a thread of its own. Tests feed it through the channel, look at the
// result from outside with playerctl, and read the events that reach the test app.
class NowPlaying : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vt-media-XXXXXX";
    root_ = ::mkdtemp(pattern);
    app_ = std::make_unique<testing::DesktopTestApp>(root_ / "cache");
    auto [tx, rx] = make_channel<MediaCmd>();
    tx_ = std::move(tx);
    // The factory is made here, on the test thread, before the loop starts. Calling the virtual
    // function in SetUp and not in the constructor lets a derived fixture supply its own.
    thread_ = std::thread([this, rx = std::move(rx), factory = controls_factory()]() mutable {
      media_loop(std::move(rx), *app_, factory);
    });
    // The name is requested asynchronously; without this wait the first playerctl call could find
    // no player.
    ASSERT_TRUE(testing::PrivateSession::wait_for_name("org.mpris.MediaPlayer2.vantorin"));
  }
  void TearDown() override {
    // Replacing the sender drops the fixture's end of the channel. That has to come before the
    // join, which waits for the loop on the other end.
    tx_ = Sender<MediaCmd>();
    thread_.join();
    // Only after the join, so the loop is no longer using the folder.
    fs::remove_all(root_);
  }
  // Artist and album are fixed, so title and duration alone decide whether an update counts as a
  // new song.
  void update(std::string title, double duration, double position, bool playing,
              std::optional<std::string> art = std::nullopt) {
    tx_.send(MediaCmd{MediaCmd::Update{std::move(title), "Artist A", "Album A", std::move(art), duration,
                                       position, playing}});
  }
  void clear() { tx_.send(MediaCmd{MediaCmd::Clear{}}); }
  virtual ControlsFactory controls_factory() { return mpris_controls_factory(*app_); }

  fs::path root_;
  std::unique_ptr<testing::DesktopTestApp> app_;
  Sender<MediaCmd> tx_;
  std::thread thread_;
};

// Reads the four values in one call, so they belong to the same publication. A missing length
// leaves the last field empty.
const std::string kFormat = "metadata --format '{{title}}|{{artist}}|{{album}}|{{mpris:length}}'";

TEST_F(NowPlaying, MetadataStatusAndPosition) {
  update("Song A", 200, 30, true);
  EXPECT_EQ(wait_output(kFormat, "Song A|Artist A|Album A|200000000"), "Song A|Artist A|Album A|200000000");
  EXPECT_EQ(playerctl("status"), "Playing");
  double position = std::stod(playerctl("position"));
  EXPECT_GE(position, 30.0);
  // The position runs on while playing, so the upper bound leaves 10 s for a slow machine.
  EXPECT_LT(position, 40.0);
  EXPECT_EQ(playerctl("metadata mpris:trackid"), "'/dev/quenbrook/vantorin/track/1'");

  update("Song A", 200, 42.5, false);
  EXPECT_EQ(wait_output("status", "Paused"), "Paused");
  // Paused, the position stands still and can be compared exactly.
  EXPECT_EQ(playerctl("position"), "42.500000");
  // The same title, artist, album and length keep the track number, although state and position
  // changed.
  EXPECT_EQ(playerctl("metadata mpris:trackid"), "'/dev/quenbrook/vantorin/track/1'");

  clear();
  EXPECT_EQ(wait_output("status", "Stopped"), "Stopped");
  EXPECT_EQ(playerctl("metadata title"), "Song A");  // metadata stay

  update("Song B", 0, -3, true);  // no length, position clamped to 0
  // A duration of 0 counts as unknown, so mpris:length is absent and not 0.
  EXPECT_EQ(wait_output(kFormat, "Song B|Artist A|Album A|"), "Song B|Artist A|Album A|");
  EXPECT_EQ(playerctl("metadata mpris:trackid"), "'/dev/quenbrook/vantorin/track/2'");
  EXPECT_LT(std::stod(playerctl("position")), 5.0);

  update("Song C", 1e300, 1e300, false);  // saturates; the thread goes on
  // 1e300 s first becomes the largest span and then the largest signed 64-bit number of
  // microseconds.
  EXPECT_EQ(wait_output("metadata mpris:length", "9223372036854775807"), "9223372036854775807");
  update("Song D", 10, 1, false);
  EXPECT_EQ(wait_output("metadata title", "Song D"), "Song D");
}

TEST_F(NowPlaying, RemoteCommandsBecomeEvents) {
  update("Song A", 200, 30, false);
  ASSERT_EQ(wait_output("metadata title", "Song A"), "Song A");
  // Sent one after another, each waiting for playerctl to finish, so the events arrive in this
  // order.
  for (const char* command : {"play", "pause", "play-pause", "next", "previous", "stop"}) {
    playerctl(command);
  }
  // An absolute position uses SetPosition, the relative ones below use Seek. The page never
  // answers these requests here, so the published position stays at 30 throughout.
  playerctl("position 83.25");
  playerctl("position 10+");   // relative, from the paused position 30
  // 30 + 500 is beyond the length of 200, so seek_by asks for the next song and not for a
  // position.
  playerctl("position 500+");  // past the end: the next song
  // Six commands and three position requests.
  auto events = app_->wait_events(9);
  ASSERT_EQ(events.size(), 9u);
  const char* words[] = {"play", "pause", "toggle", "next", "previous", "stop"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i].first, "media-control");
    EXPECT_EQ(events[i].second, words[i]);
  }
  EXPECT_EQ(events[6].first, "media-seek");
  EXPECT_DOUBLE_EQ(events[6].second.get<double>(), 83.25);
  EXPECT_EQ(events[7].first, "media-seek");
  EXPECT_DOUBLE_EQ(events[7].second.get<double>(), 40.0);
  EXPECT_EQ(events[8], (std::pair<std::string, nlohmann::json>{"media-control", "next"}));
}

TEST_F(NowPlaying, SignalsEveryChangeAndSeeks) {
  SignalLog log;
  update("Song A", 200, 10, true);
  ASSERT_TRUE(log.wait_for("'Playing'"));
  EXPECT_TRUE(log.wait_for("'xesam:title': <'Song A'>"));
  EXPECT_TRUE(log.wait_for("'xesam:artist': <['Artist A']>"));
  // Starting at 10 s differs from the initial 0 by more than the tolerance, but a new song is
  // placed without a seek. Seeked would go out before the status signal already awaited above, so
  // an early one would be in the log by now.
  EXPECT_EQ(log.count("Seeked"), 0u);

  update("Song A", 200, 100, true);  // a jump: a seek
  ASSERT_TRUE(log.wait_for("Seeked (100000000,)"));

  // Only the short time since the last update separates the two positions, which is within the
  // tolerance of 1 s.
  update("Song A", 200, 100, false);  // paused where it is: no seek
  ASSERT_TRUE(log.wait_for("'Paused'"));
  clear();
  ASSERT_TRUE(log.wait_for("'Stopped'"));
  // Counted after the status signal of the last publication, so signals of all earlier ones have
  // arrived.
  EXPECT_EQ(log.count("Seeked"), 1u);
  EXPECT_EQ(log.count("'xesam:title'"), 1u);  // metadata signalled only when they change
}

// A second player on the bus (another program, on a data folder of its
// own) goes by the per-instance name, quietly.
TEST_F(NowPlaying, ASecondPlayerTakesItsInstanceNameWithoutAWarning) {
  ::testing::internal::CaptureStderr();
  {
    // The second player runs in the same process on the same bus; the fixture's player already
    // holds the well-known name.
    auto [tx, rx] = make_channel<MediaCmd>();
    std::thread second([rx = std::move(rx), this, factory = controls_factory()]() mutable {
      media_loop(std::move(rx), *app_, factory);
    });
    // The losing player falls back to a name built from the process id, which here is the test's
    // own.
    EXPECT_TRUE(testing::PrivateSession::wait_for_name("org.mpris.MediaPlayer2.vantorin.instance" +
                                                       std::to_string(::getpid())));
    // Ends the second loop's channel so that the join can return.
    tx = Sender<MediaCmd>();
    second.join();
  }
  // GLib writes its warnings to standard error, so an improper release of the lost name would show
  // up here.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  update("Song A", 200, 30, true);  // the first player still answers on its name
  EXPECT_EQ(wait_output("metadata title", "Song A"), "Song A");
}

// Serves covers whose content names the requested id. The id "slow" is held back until release(),
// which lets a test decide that an earlier song's image arrives last.
struct SlowCoverServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;

  SlowCoverServer() {
    // One request per connection, so an idle client connection does not keep a server thread
    // occupied.
    server.set_keep_alive_max_count(1);
    server.Get("/rest/getCoverArt", [this](const httplib::Request& req, httplib::Response& res) {
      std::string id = req.get_param_value("id");
      if (id == "slow") {
        // Blocks only the thread serving this request; other covers are still answered in the
        // meantime.
        std::unique_lock lock(mutex);
        released_cv.wait(lock, [&] { return released; });
      }
      res.set_content("\xFF\xD8\xFF image " + id, "image/jpeg");
    });
    // Binding before the thread starts makes the port known to cover() as soon as the constructor
    // returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~SlowCoverServer() {
    // Must come first: a request still waiting for its release would keep the server from
    // finishing.
    release();
    server.stop();
    thread.join();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
  // Builds an address with login parameters in its query, as a real cover address has them. They
  // must never appear on the bus, which the artwork test checks by searching the recorded signals.
  std::string cover(const std::string& id) const {
    return "http://127.0.0.1:" + std::to_string(port) +
           "/rest/getCoverArt?u=alice&t=5ecr3770ken&s=salt12&v=1.16.1&c=Vantorin&f=json&id=" + id +
           "&size=300";
  }
};

TEST_F(NowPlaying, ArtworkIsACachedFileNeverTheTokenAddress) {
  SlowCoverServer server;
  SignalLog log;
  update("Song A", 200, 0, true, server.cover("al-1"));
  // The cache file is named after the id and the size of the cover, not after the whole address.
  auto art_file = root_ / "cache" / "art" / "al-1_300";
  std::string expected = "file://" + art_file.string();
  // The song is published at once and the picture follows when the fetch ends, hence the wait.
  EXPECT_EQ(wait_output("metadata mpris:artUrl", expected), expected);
  std::ifstream in(art_file, std::ios::binary);
  std::ostringstream cached;
  cached << in.rdbuf();
  EXPECT_EQ(cached.str(), "\xFF\xD8\xFF image al-1");

  // A slow first image never replaces the picture of a later song.
  update("Song S", 200, 0, true, server.cover("slow"));
  // Song A is publication 1, Song S is 2 and Song B is 3, so the result for 2 no longer matches
  // when it is let go.
  update("Song B", 200, 0, true, server.cover("al-2"));
  std::string second = "file://" + (root_ / "cache" / "art" / "al-2_300").string();
  EXPECT_EQ(wait_output("metadata mpris:artUrl", second), second);
  server.release();
  // The cached file appears when the slow fetch has stored its image, within at most 5 s; the
  // pause after it gives the result time to reach the controls' thread.
  for (int i = 0; i < 500 && !fs::exists(root_ / "cache" / "art" / "slow_300"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  // The stop passes through the same thread as the late result, and its visible effect shows that
  // the thread has moved on before the picture is read.
  clear();
  ASSERT_EQ(wait_output("status", "Stopped"), "Stopped");
  EXPECT_EQ(playerctl("metadata mpris:artUrl"), second);

  // Covers all signals since the start, including those published before any picture was in the
  // cache.
  for (const auto& signal : log.all()) {
    EXPECT_EQ(signal.find("5ecr3770ken"), std::string::npos) << signal;
    EXPECT_EQ(signal.find("http://"), std::string::npos) << signal;
  }
}

// The controls on a task pool that has no thread to give.
class NowPlayingWithoutThreads : public NowPlaying {
 protected:
  // Set in the body, when pool_ has already been constructed, so the refusal meets the threads
  // asked for afterwards.
  NowPlayingWithoutThreads() { refuse_ = true; }
  ControlsFactory controls_factory() override {
    // SetUp creates root_ before it calls this, so the path is complete here.
    auto art_dir = root_ / "cache" / "art";
    return [this, art_dir](std::function<void(const RemoteEvent&)> on_event) -> std::unique_ptr<MediaControls> {
      return std::make_unique<MprisControls>(std::move(on_event), art_dir, "org.mpris.MediaPlayer2.vantorin",
                                             pool_);
    };
  }

  // Declared before pool_, whose thread starter reads it.
  std::atomic<bool> refuse_{false};
  // The starter throws what std::thread itself throws when the system has no thread left; the
  // catch in start_artwork has to absorb it.
  TaskPool pool_{1, 8, [this](std::function<void()> run) {
                   if (refuse_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                   return std::thread(std::move(run));
                 }};
};

// An artwork fetch that cannot start leaves the song without its picture;
// nothing unwinds through the main loop's C code, and the thread goes on.
TEST_F(NowPlayingWithoutThreads, ASongWhoseArtworkCannotBeFetchedIsPublishedWithout) {
  SlowCoverServer server;
  update("Song A", 200, 0, true, server.cover("al-1"));
  EXPECT_EQ(wait_output("metadata title", "Song A"), "Song A");
  // The picture is simply absent from the metadata, which playerctl prints as nothing.
  EXPECT_EQ(playerctl("metadata mpris:artUrl"), "");
  // A second song shows that the loop survived the first refusal and still publishes.
  update("Song B", 200, 0, true, server.cover("al-2"));
  EXPECT_EQ(wait_output("metadata title", "Song B"), "Song B");
  // No fetch ran, so nothing was stored either.
  EXPECT_FALSE(fs::exists(root_ / "cache" / "art" / "al-1_300"));
}

}  // namespace
}  // namespace vt
