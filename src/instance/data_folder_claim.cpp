#include "instance/data_folder_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/socket_steps.h"

namespace vt {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";
// A later start sends "show <startup id>\n"; the owner answers "shown\n"
// once its window is shown.
constexpr std::string_view kShowVerb = "show ";
constexpr std::string_view kShown = "shown";
constexpr std::size_t kMaxRequestBytes = 4096;
// A later start writes its request as soon as it is connected.
constexpr std::chrono::seconds kRequestTime{1};
constexpr std::chrono::milliseconds kRetryPause{20};

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The folder, made private to the user when it is missing.
UniqueFd open_folder(const std::filesystem::path& folder) {
  std::filesystem::path path = folder.lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make " + path.string());
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fail("cannot open " + path.string());
  return fd;
}

// Reached through the folder's descriptor, the socket of any folder fits in
// the few bytes an address holds, wherever the folder lies.
sockaddr_un socket_address(const UniqueFd& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder.get(), kSocketName);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

// True when this process now holds the folder.
bool try_lock(const UniqueFd& lock) {
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) fail("cannot lock the data folder");
  }
}

// Only the lock's holder gets here, so the socket found in its place is one
// that an owner which died left behind.
UniqueFd listen_in(const UniqueFd& folder) {
  if (::unlinkat(folder.get(), kSocketName, 0) != 0 && errno != ENOENT) fail("cannot remove an old socket");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) fail("cannot make a socket");
  const sockaddr_un address = socket_address(folder);
  if (::bind(fd.get(), as_sockaddr(address), sizeof address) != 0) fail("cannot make the socket");
  // Others cannot connect; a peer that slips in before this is refused by
  // its credentials.
  if (::fchmodat(folder.get(), kSocketName, 0600, 0) != 0) fail("cannot make the socket private");
  if (::listen(fd.get(), 16) != 0) fail("cannot listen on the socket");
  return fd;
}

// The text up to the first line break; none when the peer closes, sends more
// than `max_bytes` or does not finish in time.
std::optional<std::string> read_line(int fd, std::size_t max_bytes, const Deadline& deadline) {
  std::string text;
  std::array<char, 512> chunk{};
  while (deadline.wait(fd, POLLIN)) {
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::nullopt;
    text.append(chunk.data(), static_cast<std::size_t>(n));
    if (auto end = text.find('\n'); end != std::string::npos) {
      text.resize(end);
      return text;
    }
    if (text.size() > max_bytes) return std::nullopt;
  }
  return std::nullopt;
}

bool send_line(int fd, std::string line, const Deadline& deadline) {
  line += '\n';
  return write_all(fd, line.data(), line.size(), deadline);
}

// False when the owner cannot be reached or does not answer: it is still
// starting, or ending.
bool ask_owner_to_show(const UniqueFd& folder, std::string_view startup_id, const Deadline& deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  const sockaddr_un address = socket_address(folder);
  if (::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) return false;
  if (!peer_is_own_user(fd.get())) return false;
  if (!send_line(fd.get(), std::string(kShowVerb) + std::string(startup_id), deadline)) return false;
  return read_line(fd.get(), kShown.size(), deadline) == kShown;
}

// Startup-notification ids are printable ASCII; anything else is not one.
bool is_startup_id(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

ShowRequest::ShowRequest(UniqueFd connection, std::string startup_id)
    : connection_(std::move(connection)), startup_id_(std::move(startup_id)) {}

void ShowRequest::acknowledge() {
  if (connection_) send_line(connection_.get(), std::string(kShown), Deadline(kRequestTime));
  connection_.reset();
}

DataFolderClaim::DataFolderClaim(UniqueFd lock, UniqueFd listener)
    : lock_(std::move(lock)),
      requests_(std::move(listener), FirstLineLimits{.per_connection = kRequestTime, .line_bytes = kMaxRequestBytes}) {}

std::vector<ShowRequest> DataFolderClaim::take_requests() {
  std::vector<ShowRequest> requests;
  for (FirstLine& line : requests_.take()) {
    if (!line.text.starts_with(kShowVerb)) continue;
    std::string startup_id = line.text.substr(kShowVerb.size());
    if (!is_startup_id(startup_id)) startup_id.clear();
    requests.push_back(ShowRequest(std::move(line.connection), std::move(startup_id)));
  }
  return requests;
}

std::variant<DataFolderClaim, ShownByOwner> claim_data_folder(const std::filesystem::path& folder,
                                                             std::string_view startup_id,
                                                             std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  UniqueFd dir = open_folder(folder);
  UniqueFd lock(::openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) fail("cannot open the lock file in " + folder.string());
  for (;;) {
    if (try_lock(lock)) return DataFolderClaim(std::move(lock), listen_in(dir));
    if (ask_owner_to_show(dir, startup_id, Deadline(give_up))) return ShownByOwner{};
    if (std::chrono::steady_clock::now() >= give_up) {
      throw std::runtime_error("the program running on " + folder.string() + " does not answer");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace vt
