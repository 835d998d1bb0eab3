#pragma once
// Steps on a local socket that a stalled peer must not hold up: each waits
// at most until the deadline of the exchange it belongs to, however often
// the peer lets a single byte through.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vt {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(std::chrono::steady_clock::now() + limit) {}
  explicit Deadline(std::chrono::steady_clock::time_point end) : end_(end) {}

  // Waits until the socket is ready for `events` or the time is up.
  bool wait(int fd, short events) const {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd, events, 0};
      int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

inline bool write_all(int fd, const void* bytes, std::size_t size, const Deadline& deadline) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    if (!deadline.wait(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The process at the other end of a connected local socket runs as the user
// running this one.
inline bool peer_is_own_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace vt
