/*
 * Talks to a Discord client on the same machine over its Unix socket, using JSON payloads behind a
 * small binary header. A connection is made by picking a socket from the candidate paths, checking
 * who owns it and completing a handshake; after that each activity goes out as one frame. Before
 * each activity, whatever the client has sent is read and pings are answered, with incomplete
 * frames kept in the connection for the next call. Failures come back as nullopt or false, and a
 * write cut off by its deadline can leave half a frame on the stream, so a connection that
 * returned false should be replaced.
 */
#include "presence/discord_ipc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/socket_steps.h"

namespace vt {

namespace {

// Opcode and payload length, four bytes each, little-endian. The length does not count the header.
constexpr std::size_t kHeaderSize = 8;
// Larger replies are not something a Discord client sends; refuse them
// rather than allocate whatever a peer claims.
constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller guarantees four readable bytes. Each byte is widened before shifting, because a plain
// byte becomes a signed int and 0x80 << 24 would not fit.
std::uint32_t get_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Stream sockets may deliver a frame in pieces, so this loops until `size` bytes have arrived. All
// pieces share one deadline; a slow sender cannot extend it.
bool read_exact(int fd, std::uint8_t* data, std::size_t size, const Deadline& deadline) {
  while (size > 0) {
    if (!deadline.wait(fd, POLLIN)) return false;
    // Does not block even after the wait reported data, since readiness can be a false alarm; the
    // loop then waits again on what is left of the deadline.
    ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One whole frame within the step's deadline. Nullopt on a read error, a
// closed socket, an oversized length or the deadline.
std::optional<std::pair<std::uint32_t, std::string>> read_frame(int fd, const Deadline& deadline) {
  std::array<std::uint8_t, kHeaderSize> header{};
  if (!read_exact(fd, header.data(), header.size(), deadline)) return std::nullopt;
  std::uint32_t opcode = get_u32_le(header.data());
  std::uint32_t length = get_u32_le(header.data() + 4);
  if (length > kMaxPayload) return std::nullopt;
  std::string payload(length, '\0');
  if (length > 0 && !read_exact(fd, reinterpret_cast<std::uint8_t*>(payload.data()), length, deadline)) {
    return std::nullopt;
  }
  return std::make_pair(opcode, std::move(payload));
}

// Connecting is one system call: the socket's own send time limit bounds it.
bool set_connect_timeout(int fd, std::chrono::milliseconds timeout) {
  // Splits milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 us. A limit of
  // zero would mean no limit to the kernel, so the timeout must be positive.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0;
}

// A socket file owned by the user running the program. The activity carries
// what the user listens to and the process id: it goes to no one else.
bool is_own_socket(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a link is judged by the socket it points to. A missing path
  // simply gives false.
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

// Opcode 1 with the payload "{}" becomes 01 00 00 00 02 00 00 00 7B 7D.
std::vector<std::uint8_t> encode_frame(std::uint32_t opcode, std::string_view payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kHeaderSize + payload.size());
  put_u32_le(frame, opcode);
  put_u32_le(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The order is the order of preference, since connect takes the first usable path. Each distinct
// base folder yields 3 * 10 = 30 paths; with none of the variables set, only those under /tmp
// remain.
std::vector<std::filesystem::path> discord_socket_candidates(const EnvLookup& env) {
  std::vector<std::filesystem::path> bases;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    auto value = env(name);
    if (value && !value->empty()) bases.emplace_back(*value);
  }
  bases.emplace_back("/tmp");

  std::vector<std::filesystem::path> seen;
  std::vector<std::filesystem::path> out;
  for (const auto& base : bases) {
    auto normal = base.lexically_normal();
    // Normalising keeps a trailing slash, so "/tmp/" and "/tmp" would count as two folders. Taking
    // the parent of "/tmp/" removes just the slash; the root folder is left as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
      normal = normal.parent_path();
    }
    if (std::find(seen.begin(), seen.end(), normal) != seen.end()) continue;
    seen.push_back(normal);
    for (const char* sub : {"", "app/com.discordapp.Discord", "snap.discord"}) {
      auto folder = *sub ? normal / sub : normal;
      for (int n = 0; n < 10; ++n) out.push_back(folder / ("discord-ipc-" + std::to_string(n)));
    }
  }
  return out;
}

std::vector<std::filesystem::path> discord_socket_candidates() {
  return discord_socket_candidates([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer from
    // getenv.
    return std::string(value);
  });
}

std::optional<DiscordConnection> DiscordConnection::connect(
    const std::string& app_id, const std::vector<std::filesystem::path>& candidates,
    std::chrono::milliseconds timeout) {
  // Only the first socket that passes the ownership check is tried; if connecting to it fails, the
  // later candidates are not visited.
  const std::filesystem::path* found = nullptr;
  for (const auto& path : candidates) {
    if (is_own_socket(path)) {
      found = &path;
      break;
    }
  }
  if (!found) return std::nullopt;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& native = found->native();
  // The path must fit together with its terminating zero. With the 108 bytes Linux provides, 107
  // characters pass and 108 are refused.
  if (native.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, native.c_str(), native.size() + 1);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // From here the object owns the descriptor, so each early return below closes it.
  DiscordConnection connection(fd, timeout);
  // A peer that accepts and never answers, or answers a byte at a time,
  // must not hold the presence thread: every step (connecting, the
  // handshake, each later frame) gives up when its time limit is over.
  if (!set_connect_timeout(fd, timeout)) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::nullopt;
  }
  // The file's owner can change between the check and the connect; the
  // peer's credentials cannot.
  if (!peer_is_own_user(fd)) return std::nullopt;

  nlohmann::ordered_json hello;
  hello["v"] = 1;
  hello["client_id"] = app_id;
  // Sending the hello and reading the answer share this one deadline. Connecting had its own
  // limit, so the whole call can take about twice `timeout`.
  const Deadline handshake(timeout);
  auto request = encode_frame(static_cast<std::uint32_t>(DiscordOp::Handshake), hello.dump());
  if (!write_all(fd, request.data(), request.size(), handshake)) return std::nullopt;
  auto reply = read_frame(fd, handshake);
  // accept checks the syntax without throwing. An empty payload is not valid JSON and fails too.
  if (!reply || !nlohmann::json::accept(reply->second)) return std::nullopt;
  return connection;
}

DiscordConnection::DiscordConnection(int fd, std::chrono::milliseconds step_limit)
    : fd_(fd), step_limit_(step_limit) {}

// The source is left with -1, which the destructor skips, so the descriptor is closed once.
// Unparsed bytes move along, or the next frame would be read from its middle.
DiscordConnection::DiscordConnection(DiscordConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), step_limit_(other.step_limit_), pending_(std::move(other.pending_)) {}

DiscordConnection& DiscordConnection::operator=(DiscordConnection&& other) noexcept {
  if (this != &other) {
    // The old connection is closed before its descriptor is overwritten; without the self check
    // this would close the one being kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    step_limit_ = other.step_limit_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

DiscordConnection::~DiscordConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool DiscordConnection::write_frame(std::uint32_t opcode, std::string_view payload) {
  auto frame = encode_frame(opcode, payload);
  // Each frame starts a fresh deadline, so time spent on earlier frames does not count.
  return write_all(fd_, frame.data(), frame.size(), Deadline(step_limit_));
}

// Runs in two stages: empty the socket without blocking, then handle each complete frame in
// `pending_`. False means the connection is finished.
bool DiscordConnection::drain_incoming() {
  std::array<std::uint8_t, 4096> chunk{};
  while (true) {
    ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n == 0) return false;  // Discord closed the connection
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + n);
  }
  while (pending_.size() >= kHeaderSize) {
    std::uint32_t opcode = get_u32_le(pending_.data());
    std::uint32_t length = get_u32_le(pending_.data() + 4);
    if (length > kMaxPayload) return false;
    // The rest of this frame has not arrived. With a length of 20 and 23 bytes held, 28 are
    // needed, so the bytes stay for the next call.
    if (pending_.size() < kHeaderSize + length) break;
    // A view into `pending_`, valid only until the erase below; the pong is written before that.
    std::string_view payload(reinterpret_cast<const char*>(pending_.data() + kHeaderSize), length);
    if (opcode == static_cast<std::uint32_t>(DiscordOp::Close)) return false;
    if (opcode == static_cast<std::uint32_t>(DiscordOp::Ping) &&
        !write_frame(static_cast<std::uint32_t>(DiscordOp::Pong), payload)) {
      return false;
    }
    // Frames other than close and ping, such as replies to earlier activities, are dropped here
    // unread.
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + length));
  }
  return true;
}

bool DiscordConnection::set_activity(const nlohmann::ordered_json& activity) {
  // Draining first notices a closed connection before writing and keeps replies from piling up in
  // the socket. A moved-from object has no descriptor and fails here.
  if (fd_ < 0 || !drain_incoming()) return false;
  nlohmann::ordered_json request;
  request["cmd"] = "SET_ACTIVITY";
  nlohmann::ordered_json args;
  args["pid"] = static_cast<std::int64_t>(::getpid());
  args["activity"] = activity;
  request["args"] = std::move(args);
  request["nonce"] = random_uuid_v4();
  return write_frame(static_cast<std::uint32_t>(DiscordOp::Frame), request.dump());
}

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so the loop continues from what
  // is filled. On another error the fallback rewrites all 16 bytes, which is why it can leave the
  // loop directly.
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::random_device device;
      for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  // Marks the UUID as version 4: the high half of byte 6 becomes 4, so 0xAB turns into 0x4B. The
  // top two bits of byte 8 become 10, so 0xFF turns into 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace vt
