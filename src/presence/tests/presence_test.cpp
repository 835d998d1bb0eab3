// The presence thread against a fake Discord client listening on a Unix
// socket in a private folder, checked frame by frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "presence/activity.h"
#include "presence/discord_ipc.h"
#include "presence/presence_loop.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One frame as the server read it. The connection number counts accepted clients from 1, so a test
// can tell a reconnect from another frame on the same connection; raw keeps the 8 header bytes as
// well, for byte-exact comparison.
struct Frame {
  int connection;
  std::uint32_t opcode;
  std::string payload;
  std::vector<std::uint8_t> raw;
};

// Reads frames from one client at a time and answers the handshake the way
// Discord does (a READY dispatch).
class FakeDiscord {
 public:
  explicit FakeDiscord(fs::path path) : path_(std::move(path)) { start(); }
  ~FakeDiscord() { stop(); }

  // The socket is listening before this returns, so a client may connect at once even if serve()
  // has not reached accept yet.
  void start() {
    fs::create_directories(path_.parent_path());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux, terminator included, so the path has to be short; the
    // folders made by temp_dir() leave ample room.
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
    running_ = true;
    thread_ = std::thread([this] { serve(); });
  }

  // Discord quits: the socket file goes and every connection is closed.
  void stop() {
    if (!running_) return;
    // The order matters. The flag ends the outer loop of serve(), the shutdown of the listening
    // socket wakes a blocked accept, and drop_client() wakes a blocked read; without these the
    // join would wait forever. The listening descriptor is closed only after the join, when
    // serve() can no longer use it.
    running_ = false;
    ::shutdown(listen_fd_, SHUT_RDWR);
    drop_client();
    thread_.join();
    ::close(listen_fd_);
    // Closing a Unix socket leaves its file behind, and a later bind to the same path would then
    // fail.
    fs::remove(path_);
  }

  // Discord closes the current connection but keeps listening.
  void drop_client() {
    // This only shuts the socket down; serve() may be reading from it and closes it itself. Since
    // serve() closes it and resets client_fd_ under the same lock, the number used here cannot
    // belong to a descriptor that is already closed.
    std::lock_guard lock(mutex_);
    if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
  }

  // Waits until `count` frames have arrived in total.
  std::vector<Frame> wait_frames(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After 10 seconds the frames so far are returned even if there are fewer than asked for, so
    // callers check the size before they index.
    ready_.wait_for(lock, 10s, [&] { return frames_.size() >= count; });
    return frames_;
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Waits until the current connection (if any) has been closed by us.
  void wait_disconnected() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 10s, [&] { return client_fd_ < 0; });
  }

 private:
  // Handles one client until it goes away and only then accepts the next; a client that connects
  // meanwhile waits in the listen backlog.
  void serve() {
    int connection = 0;
    while (running_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard lock(mutex_);
        client_fd_ = fd;
      }
      ++connection;
      while (true) {
        std::uint8_t header[8];
        // A client that closes between frames ends the inner loop here; one that closes inside a
        // payload ends it at the second read, and the partial frame is not recorded.
        if (!read_exact(fd, header, 8)) break;
        std::uint32_t opcode = 0;
        std::uint32_t length = 0;
        std::memcpy(&opcode, header, 4);  // the host is little-endian
        std::memcpy(&length, header + 4, 4);
        std::string payload(length, '\0');
        if (!read_exact(fd, reinterpret_cast<std::uint8_t*>(payload.data()), length)) break;
        // Joined as text first: GCC 12 warns wrongly about a vector insert
        // after the header.
        const std::string wire = std::string(reinterpret_cast<const char*>(header), 8) + payload;
        Frame frame{connection, opcode, payload, std::vector<std::uint8_t>(wire.begin(), wire.end())};
        if (opcode == 0) {
          std::string ready = R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})";
          // The text is 47 bytes long, so its length fits in the lowest byte and the header is 1,
          // 0, 0, 0, 47, 0, 0, 0.
          std::vector<std::uint8_t> reply = {1, 0, 0, 0, static_cast<std::uint8_t>(ready.size()), 0, 0, 0};
          reply.insert(reply.end(), ready.begin(), ready.end());
          (void)::write(fd, reply.data(), reply.size());
        }
        // The frame is recorded after the reply is written, so a test that sees the handshake in
        // the list knows that the answer has already been sent.
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
        ready_.notify_all();
      }
      std::lock_guard lock(mutex_);
      ::close(fd);
      client_fd_ = -1;
      ready_.notify_all();
    }
  }

  // A stream socket may hand over a frame in pieces, so this reads on until size bytes are there.
  // End of stream and errors both give false; a size of 0 succeeds without reading, which lets an
  // empty payload through.
  static bool read_exact(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::read(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  fs::path path_;
  int listen_fd_ = -1;
  // -1 while no client is connected. Guarded by mutex_, as is frames_, and each change of either
  // is followed by a notify for the waiting test.
  int client_fd_ = -1;
  // Atomic because stop() writes it without the mutex while serve() reads it.
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Frame> frames_;
};

// mkdtemp writes the final name over the X characters, so the pattern must be a writable array and
// not a literal. The folder is open to its owner only.
fs::path temp_dir() {
  char pattern[] = "/tmp/vt-presence-XXXXXX";
  return fs::path(::mkdtemp(pattern));
}

// Builds the expected bytes without encode_frame, so the encoder is not checked against itself.
// Both numbers go lowest byte first: a length of 300 becomes 44, 1, 0, 0.
std::vector<std::uint8_t> frame_bytes(std::uint32_t opcode, const std::string& payload) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(opcode >> (8 * i)));
  auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The SET_ACTIVITY payload with its random nonce taken out (checked apart).
std::string without_nonce(const std::string& payload, std::string& nonce) {
  static const std::regex kNonce(R"re(,"nonce":"([0-9a-f-]{36})"\}$)re");
  std::smatch match;
  // The pattern is tied to the end of the text, so the nonce must be the last member. A payload
  // without one comes back unchanged, and nonce keeps its old value.
  if (!std::regex_search(payload, match, kNonce)) return payload;
  nonce = match[1];
  // The match includes the closing brace of the outer object, which is therefore put back after
  // the cut.
  return payload.substr(0, static_cast<std::size_t>(match.position(0))) + "}";
}

// A fixed clock in place of the real one, so that the timestamps in the expected payloads are
// constants.
constexpr std::int64_t kNow = 1'700'000'000;

PresenceCmd::Update song(std::optional<std::string> art = std::nullopt) {
  return {"Song A", "Artist A", "Album A", std::move(art), 200.0, 30.0, false};
}

// Runs presence_loop on a thread of its own, with a private folder as its runtime folder. SetUp
// starts no fake Discord; each test decides when one appears.
class PresenceThread : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir();
    auto [tx, rx] = make_channel<PresenceCmd>();
    tx_ = std::move(tx);
    PresenceOptions options{
        "123456789012345678",
        [dir = dir_, lookups = lookups_] {
          // Runs before the candidates are returned, so a fake Discord started by this call is
          // already listening when the loop tries the paths.
          lookups->attempt();
          return discord_socket_candidates([&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "XDG_RUNTIME_DIR") return dir.string();
            return std::nullopt;
          });
        },
        [] { return kNow; }};
    thread_ = std::thread([rx = std::move(rx), options]() mutable { presence_loop(std::move(rx), options); });
  }
  void TearDown() override {
    // Replacing the sender closes the queue, which is what ends the loop; the join would otherwise
    // never return. A fake started during an attempt is stopped after the thread has ended, and
    // the folder goes last because that fake still has its socket file in it.
    tx_ = Sender<PresenceCmd>();
    thread_.join();
    lookups_->started.reset();
    fs::remove_all(dir_);
  }
  void post(PresenceCmd::Update update) { tx_.send(PresenceCmd{std::move(update)}); }
  void clear() { tx_.send(PresenceCmd{PresenceCmd::Clear{}}); }

  std::string pid_text() const { return std::to_string(::getpid()); }
  // The thread runs inside the test process, so the pid it sends is our own. The nonce is missing
  // here, so this is compared with the result of without_nonce().
  std::string expected_payload(const std::string& activity_json) const {
    return R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid_text() + R"(,"activity":)" + activity_json + "}}";
  }

  // Counts the thread's connection attempts; a test can start its fake
  // Discord at the start of a chosen attempt, before the socket is looked
  // for, so that which messages find it is certain.
  struct Lookups {
    std::mutex mutex;
    int count = 0;
    int start_at = 0;
    fs::path socket;
    std::unique_ptr<FakeDiscord> started;
    std::condition_variable done;

    void attempt() {
      std::lock_guard lock(mutex);
      // Attempts count from 1, so the initial start_at of 0 never matches and tests that do not
      // ask for a fake get none.
      if (++count == start_at) started = std::make_unique<FakeDiscord>(socket);
      done.notify_all();
    }
  };
  // Starts a fake Discord at `socket` when attempt number `n` begins and
  // returns it once it runs.
  FakeDiscord& start_discord_at_attempt(int n, const fs::path& socket) {
    std::unique_lock lock(lookups_->mutex);
    lookups_->start_at = n;
    lookups_->socket = socket;
    lookups_->done.wait_for(lock, 10s, [&] { return lookups_->started != nullptr; });
    if (!lookups_->started) throw std::runtime_error("the thread never made that attempt");
    return *lookups_->started;
  }

  fs::path dir_;
  std::shared_ptr<Lookups> lookups_ = std::make_shared<Lookups>();
  Sender<PresenceCmd> tx_;
  std::thread thread_;
};

// The id is the one set in SetUp. Frames are compared as bytes, so the order of the keys counts.
const std::string kHandshake = R"({"v":1,"client_id":"123456789012345678"})";
// song() is 30 s into 200 s, so start is 1700000000 - 30 = 1699999970 and end is start + 200 =
// 1700000170. Without a cover, assets stays as an empty object.
const std::string kSongActivity =
    R"({"type":2,"status_display_type":2,"details":"Song A","state":"Artist A","assets":{},)"
    R"("timestamps":{"start":1699999970,"end":1700000170}})";

TEST_F(PresenceThread, HandshakeAndActivityFramesAreExact) {
  FakeDiscord discord(dir_ / "discord-ipc-0");
  post(song("https://cdn.example.org/covers/a.jpg"));
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].raw, frame_bytes(0, kHandshake));

  EXPECT_EQ(frames[1].opcode, 1u);
  std::string nonce;
  std::string payload = without_nonce(frames[1].payload, nonce);
  EXPECT_EQ(payload, expected_payload(
                         R"({"type":2,"status_display_type":2,"details":"Song A","state":"Artist A",)"
                         R"("assets":{"large_image":"https://cdn.example.org/covers/a.jpg","large_text":"Album A"},)"
                         R"("timestamps":{"start":1699999970,"end":1700000170}})"));
  // A version 4 UUID has a 4 at the head of its third group and 8, 9, a or b at the head of its
  // fourth.
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << nonce;
  // The nonce is random, so the expected frame is rebuilt from the received payload; this checks
  // the opcode and length in the header.
  EXPECT_EQ(frames[1].raw, frame_bytes(1, frames[1].payload));
}

TEST_F(PresenceThread, CoverAddressWithCredentialsNeverLeaves) {
  FakeDiscord discord(dir_ / "discord-ipc-0");
  post(song("https://music.example.org/rest/getCoverArt?u=alice&t=0123abcd&s=salt42&v=1.16.1&c=Vantorin&f=json&id=al-1&size=300"));
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  std::string nonce;
  // The query carries u, t and s, so the whole address is left out rather than trimmed: the
  // activity equals that of a song without a cover, and the other fields still go out.
  EXPECT_EQ(without_nonce(frames[1].payload, nonce), expected_payload(kSongActivity));
  EXPECT_EQ(frames[1].payload.find("alice"), std::string::npos);
}

TEST_F(PresenceThread, ClearWhileDisconnectedConnectsFirstAndSendsNullActivity) {
  // The Flatpak sub-folder is tried after the ten names in the folder itself, so 13 candidates
  // without a socket are passed over before this one.
  FakeDiscord discord(dir_ / "app/com.discordapp.Discord/discord-ipc-3");
  clear();
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].raw, frame_bytes(0, kHandshake));
  std::string nonce;
  EXPECT_EQ(without_nonce(frames[1].payload, nonce), expected_payload("null"));
}

TEST_F(PresenceThread, NoDiscordDropsMessagesUntilItStarts) {
  auto first = song();
  first.title = "Dropped";
  post(first);
  clear();
  // Nothing listens yet: each makes one attempt and is dropped. Discord
  // starts before the third message looks for it.
  post(song());
  FakeDiscord& discord = start_discord_at_attempt(3, dir_ / "discord-ipc-0");
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  std::string nonce;
  // Had the first message been kept for later, its title "Dropped" would stand here.
  EXPECT_EQ(without_nonce(frames[1].payload, nonce), expected_payload(kSongActivity));
}

TEST_F(PresenceThread, FailedRequestIsNotRetriedAndNextMessageReconnects) {
  FakeDiscord discord(dir_ / "discord-ipc-0");
  post(song());
  ASSERT_EQ(discord.wait_frames(2).size(), 2u);

  discord.drop_client();
  // By now the server has closed its end, so the next message is sure to meet a dead connection
  // that the loop still holds.
  discord.wait_disconnected();
  auto lost = song();
  lost.title = "Lost";
  // This message uses up the dead connection: the send fails, the loop drops the connection, and
  // the message after it connects anew.
  post(lost);
  auto next = song();
  next.title = "Next";
  post(next);

  auto frames = discord.wait_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  // Two frames came over the first connection, so the third is the handshake of the second.
  EXPECT_EQ(frames[2].connection, 2);
  EXPECT_EQ(frames[2].raw, frame_bytes(0, kHandshake));
  EXPECT_NE(frames[3].payload.find(R"("details":"Next")"), std::string::npos);
  for (const auto& frame : frames) EXPECT_EQ(frame.payload.find("Lost"), std::string::npos);
}

TEST_F(PresenceThread, DiscordQuitAndRestart) {
  auto discord = std::make_unique<FakeDiscord>(dir_ / "discord-ipc-0");
  post(song());
  ASSERT_EQ(discord->wait_frames(2).size(), 2u);
  discord.reset();  // socket file removed, connection closed

  auto lost = song();
  lost.title = "Lost";
  post(lost);  // fails on the dead connection
  post(lost);  // no socket (attempt 2): dropped
  auto back = song();
  back.title = "Back";
  post(back);  // Discord is back before attempt 3
  FakeDiscord& restarted = start_discord_at_attempt(3, dir_ / "discord-ipc-0");
  auto frames = restarted.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  // The restarted fake has a frame list of its own, so index 0 is the new handshake.
  EXPECT_EQ(frames[0].raw, frame_bytes(0, kHandshake));
  EXPECT_NE(frames[1].payload.find(R"("details":"Back")"), std::string::npos);
}

// A socket path for the tests that talk to DiscordConnection directly.
struct SocketDir {
  SocketDir() : path(temp_dir()) {}
  // Locals are destroyed in reverse order, so a FakeDiscord declared after this object removes its
  // socket before the folder goes.
  ~SocketDir() { fs::remove_all(path); }
  std::vector<fs::path> candidates() const {
    return discord_socket_candidates([&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "XDG_RUNTIME_DIR") return path.string();
      return std::nullopt;
    });
  }
  fs::path path;
};

// Only listens: the kernel completes a connect into the backlog, so a client gets through and can
// write although nobody accepts. The caller closes the descriptor.
int listen_at(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

TEST(DiscordConnection, HandshakeThatNeverAnswersFailsWithinTheTimeLimit) {
  SocketDir dir;
  int silent = listen_at(dir.path / "discord-ipc-0");  // accepts, never answers
  std::promise<bool> connected;
  auto result = connected.get_future();
  // The attempt has its own thread so that a hang shows up as a failed expectation after 5 s, far
  // above the 300 ms limit, instead of stopping the test run.
  std::thread attempt([&] {
    connected.set_value(DiscordConnection::connect("1", dir.candidates(), 300ms).has_value());
  });
  bool ended = result.wait_for(5s) == std::future_status::ready;
  ::close(silent);  // unblocks an attempt that has no time limit
  attempt.join();
  EXPECT_TRUE(ended) << "the handshake waited with no time limit";
  EXPECT_FALSE(result.get());
}

// A peer that trickles its reply a byte at a time, each byte well within
// the time limit, must still be given up at the end of the step.
TEST(DiscordConnection, TricklingHandshakeEndsAtTheStepsDeadline) {
  SocketDir dir;
  int listening = listen_at(dir.path / "discord-ipc-0");
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    int fd = ::accept(listening, nullptr, nullptr);
    if (fd < 0) return;
    // The reply is a valid frame, so only its slowness can make the handshake fail.
    std::vector<std::uint8_t> reply = encode_frame(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})");
    // After 500 ms only about five bytes have gone out, not even the full 8-byte header.
    // MSG_NOSIGNAL is needed because the client closes in mid-reply, and a plain send would then
    // raise SIGPIPE and end the test program.
    for (std::size_t i = 0; i < reply.size() && !stop; ++i) {
      ::send(fd, &reply[i], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
    ::close(fd);
  });
  const auto started = std::chrono::steady_clock::now();
  auto connection = DiscordConnection::connect("1", dir.candidates(), 500ms);
  const auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  peer.join();
  ::close(listening);
  EXPECT_FALSE(connection.has_value());
  EXPECT_LT(took, 2s) << "the trickling peer held the handshake (its reply takes 5.7 s)";
  // The lower bound shows that the attempt ran to its deadline and did not fail at once for
  // another reason.
  EXPECT_GE(took, 500ms);
}

// Sockets in shared folders such as /tmp can belong to anyone: only the
// running user's own Discord gets the activity.
TEST(DiscordConnection, SocketsOfOtherUsersAreSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a socket to another user";
  constexpr uid_t kOther = 65534;
  SocketDir dir;
  FakeDiscord planted(dir.path / "discord-ipc-0");
  // Only the file changes hands; the process behind it is still ours. A refusal here therefore
  // comes from the check of the file's owner.
  ASSERT_EQ(::chown((dir.path / "discord-ipc-0").c_str(), kOther, kOther), 0);
  {
    auto none = DiscordConnection::connect("1", dir.candidates(), 1s);
    EXPECT_FALSE(none);
  }
  FakeDiscord own(dir.path / "discord-ipc-1");
  auto connection = DiscordConnection::connect("1", dir.candidates(), 1s);
  EXPECT_TRUE(connection);
  EXPECT_EQ(own.wait_frames(1).size(), 1u);
  // The skipped socket must not even receive the handshake, which carries the application id.
  EXPECT_TRUE(planted.frames().empty());

  // A socket file made to look like ours, served by another user's process.
  fs::path foreign = dir.path / "foreign";
  fs::create_directories(foreign);
  // The folder from mkdtemp admits its owner only. The child needs to pass through it, for which
  // the search bit is enough, and needs write access to the inner folder to create its socket
  // there.
  fs::permissions(dir.path, fs::perms(0711));
  fs::permissions(foreign, fs::perms::all);
  // Prepared before the fork: the child of a threaded process must not
  // allocate.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (foreign / "discord-ipc-0").c_str());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
    char one = 1;
    (void)::write(ready[1], &one, 1);
    // Keeps the socket listening until the parent kills the child; returning would run the rest of
    // the test a second time.
    for (;;) ::pause();
  }
  char byte = 0;
  // The byte is written after listen, so once it arrives the file exists for chown and the socket
  // takes connections.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Now the file passes the owner check, and only the user of the process behind it can give it
  // away.
  ASSERT_EQ(::chown((foreign / "discord-ipc-0").c_str(), ::geteuid(), ::getegid()), 0);
  auto refused = DiscordConnection::connect("1", {foreign / "discord-ipc-0"}, 1s);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(refused);
}

TEST(PresenceActivity, Table) {
  struct Case {
    const char* name;
    PresenceCmd::Update update;
    std::string expected;
  };
  // Too large for 64 bits, so position and duration both become 9223372036854775807. Start is
  // 1700000000 minus that, -9223372035154775807, and adding the duration leads back to 1700000000.
  const double huge = 1e300;
  // Seconds are cut to whole numbers before the sums: 10.9 and 100.9 count as 10 and 100, giving
  // 1699999990 and 1700000090. A position of -5 puts the start 5 s after now.
  std::vector<Case> cases = {
      {"paused: no timestamps", {"T", "A", "B", std::nullopt, 200, 30, true},
       R"({"type":2,"status_display_type":2,"details":"T","state":"A","assets":{}})"},
      {"no duration: no timestamps", {"T", "A", "B", std::nullopt, 0, 30, false},
       R"({"type":2,"status_display_type":2,"details":"T","state":"A","assets":{}})"},
      {"NaN duration: no timestamps", {"T", "A", "B", std::nullopt, std::nan(""), 30, false},
       R"({"type":2,"status_display_type":2,"details":"T","state":"A","assets":{}})"},
      {"empty album with cover", {"T", "A", "", "https://x.test/c.png", 10, 0, true},
       R"({"type":2,"status_display_type":2,"details":"T","state":"A","assets":{"large_image":"https://x.test/c.png","large_text":""}})"},
      {"negative position starts in the future", {"T", "A", "B", std::nullopt, 100, -5, false},
       R"({"type":2,"status_display_type":2,"details":"T","state":"A","assets":{},"timestamps":{"start":1700000005,"end":1700000105}})"},
      {"fractions truncate", {"T", "A", "B", std::nullopt, 100.9, 10.9, false},
       R"({"type":2,"status_display_type":2,"details":"T","state":"A","assets":{},"timestamps":{"start":1699999990,"end":1700000090}})"},
      {"huge values saturate and wrap", {"T", "A", "B", std::nullopt, huge, huge, false},
       R"({"type":2,"status_display_type":2,"details":"T","state":"A","assets":{},"timestamps":{"start":-9223372035154775807,"end":1700000000}})"},
  };
  for (const auto& c : cases) {
    // The JSON is compared as text, so key order counts as well as content.
    EXPECT_EQ(build_activity(c.update, kNow).dump(), c.expected) << c.name;
  }
}

TEST(PresenceActivity, CredentialCarryingAddresses) {
  // True means that the address must be withheld. Parameter names match whole, after
  // percent-decoding and without regard to case: %74 and T both count as t, while user is not u.
  // Semicolons separate parameters too, fragments are searched like queries, and text that is no
  // URL counts as true.
  std::vector<std::pair<std::string, bool>> cases = {
      {"https://h.test/rest/getCoverArt?u=a&t=b&s=c&id=1", true},
      {"https://h.test/rest/getCoverArt?id=1&size=300&p=enc:6869", true},
      {"https://h.test/x?id=1&%74=abc", true},
      {"https://h.test/x?id=1&T=abc", true},
      {"https://user:pw@h.test/cover.jpg", true},
      {"https://h.test/cover.jpg", false},
      {"https://h.test/cover.jpg?id=1&size=300&user=x", false},
      {"https://h.test/cover.jpg#u=x", true},
      {"https://h.test/cover.jpg#frag", false},
      {"https:alice:pw@h.test/x.jpg", true},
      {"https:\\\\alice:pw@h.test\\x.jpg", true},
      {"https://alice@h.test/x.jpg", true},
      {"https://h.test/x.jpg?id=1;t=abc", true},
      {"https://h.test/x.jpg?id=1&apiKey=k", true},
      {"https://h.test/x.jpg?APIKEY=k", true},
      {"https://h.test/x.jpg#id=1&s=salt", true},
      {"https://h.test/x.jpg?size=300;id=7", false},
      {"not a url", true},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(carries_credentials(url), expected) << url;
}

TEST(PresenceActivity, SaturatingSeconds) {
  EXPECT_EQ(saturating_secs(std::nan("")), 0);
  // Truncates towards zero; rounding down would give -2.
  EXPECT_EQ(saturating_secs(-1.9), -1);
  EXPECT_EQ(saturating_secs(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_secs(-std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::min());
}

TEST(DiscordSocketPlaces, OrderAndDeduplication) {
  auto places = discord_socket_candidates([](const char* name) -> std::optional<std::string> {
    // TEMP is empty and TMP unset, so both are skipped, and "/tmp/" is the same place as the
    // built-in /tmp. That leaves 2 folders with 3 places of 10 names each, 60 in all; the last has
    // index 30 + 20 + 9 = 59.
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/tmp/"}, {"TEMP", ""}};
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_EQ(places.size(), 60u);
  EXPECT_EQ(places[0], "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(places[9], "/run/user/1000/discord-ipc-9");
  EXPECT_EQ(places[10], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(places[20], "/run/user/1000/snap.discord/discord-ipc-0");
  EXPECT_EQ(places[30], "/tmp/discord-ipc-0");
  EXPECT_EQ(places[59], "/tmp/snap.discord/discord-ipc-9");
}

}  // namespace
}  // namespace vt
