/*
 * Serves a listening socket and the connections still sending their first line from one epoll set.
 * Each call to take reads the connections that have bytes and hands over those whose line is
 * complete, then accepts newcomers, closes the overdue, and sets the listener's watch and the
 * timer from what is left. Those last two steps must stay last, as they depend on the readings and
 * the accept pause that the earlier ones leave behind.
 */
#include "instance/first_line_reader.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/socket_steps.h"

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// Accepting rests this long after a failure that time may cure, which limits failed tries to about
// ten a second.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Splits because tv_nsec must stay below a second: 1500 ms becomes 1 s and 500,000,000 ns.
timespec as_timespec(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

}  // namespace

FirstLineReader::FirstLineReader(UniqueFd listener, FirstLineLimits limits)
    : listener_(std::move(listener)),
      limits_(limits),
      ready_(::epoll_create1(EPOLL_CLOEXEC)),
      timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!ready_) fail("cannot make an epoll set");
  if (!timer_) fail("cannot make a timer");
  if (!watch(timer_.get()) || !watch(listener_.get())) fail("cannot watch the socket");
  listening_ = true;
}

std::vector<FirstLine> FirstLineReader::take() {
  std::vector<FirstLine> lines;
  std::uint64_t expirations = 0;
  // Only wakes; what is late is found from the deadlines.
  [[maybe_unused]] auto drained = ::read(timer_.get(), &expirations, sizeof expirations);

  // Two more than the readings, for the listener and the timer; this also keeps the size above
  // zero, which epoll_wait demands.
  std::vector<epoll_event> events(readings_.size() + 2);
  int count = ::epoll_wait(ready_.get(), events.data(), static_cast<int>(events.size()), 0);
  for (int i = 0; i < count; ++i) {
    auto found = readings_.find(events[static_cast<std::size_t>(i)].data.fd);
    if (found == readings_.end()) continue;
    Progress progress = read_more(found->second);
    if (progress == Progress::waiting) continue;
    // Must come before the connection is handed over: its new holder keeps it open, and it would
    // go on waking this epoll set.
    unwatch(found->first);
    if (progress == Progress::complete) {
      lines.push_back(FirstLine{std::move(found->second.connection), std::move(found->second.text)});
    }
    readings_.erase(found);
  }

  const auto now = Clock::now();
  if (accept_again_at_ && now >= *accept_again_at_) accept_again_at_.reset();
  // Runs after the reads, so that finished connections have made room. Slots freed by close_late
  // are filled on the next call, for which the listener is watched again.
  accept_waiting(now);
  close_late(now);
  listen_while_there_is_room(now);
  wake_at_next_deadline();
  return lines;
}

void FirstLineReader::accept_waiting(Clock::time_point now) {
  while (!accept_again_at_ && readings_.size() < limits_.connections) {
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      // Neither error says anything about the peers still queued, so the next one is tried at
      // once.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) accept_again_at_ = now + kAcceptPause;
      return;
    }
    if (!peer_is_own_user(connection.get())) continue;
    // Kept before the move below empties the connection; the number is both the map key and what
    // epoll reports back.
    const int fd = connection.get();
    if (!watch(fd)) {
      accept_again_at_ = now + kAcceptPause;
      return;
    }
    readings_.emplace(fd, Reading{std::move(connection), {}, now + limits_.per_connection});
  }
}

FirstLineReader::Progress FirstLineReader::read_more(Reading& reading) const {
  std::array<char, 512> chunk{};
  for (;;) {
    ssize_t n = ::recv(reading.connection.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::waiting;
    if (n <= 0) return Progress::failed;
    reading.text.append(chunk.data(), static_cast<std::size_t>(n));
    if (auto end = reading.text.find('\n'); end != std::string::npos) {
      // Bytes sent after the line break are discarded.
      reading.text.resize(end);
      return Progress::complete;
    }
    // Bounds what an endless line can store: with the default 4096, eight full chunks pass and the
    // ninth, at 4608 bytes, fails.
    if (reading.text.size() > limits_.line_bytes) return Progress::failed;
  }
}

void FirstLineReader::close_late(Clock::time_point now) {
  for (auto it = readings_.begin(); it != readings_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    unwatch(it->first);
    it = readings_.erase(it);
  }
}

void FirstLineReader::listen_while_there_is_room(Clock::time_point now) {
  const bool room = !accept_again_at_ && readings_.size() < limits_.connections;
  // Adding a descriptor that is already watched fails, so the set is touched only on a change.
  if (room == listening_) return;
  // Watched while there is no room, a listener with peers queued would wake
  // the loop again and again for nothing.
  if (!room) {
    unwatch(listener_.get());
    listening_ = false;
  } else if (watch(listener_.get())) {
    listening_ = true;
  } else {
    accept_again_at_ = now + kAcceptPause;
  }
}

void FirstLineReader::wake_at_next_deadline() {
  // The accept retry competes with the deadlines: a retry in 100 ms and a reading due in 40 arm
  // the timer for 40.
  std::optional<Clock::time_point> next = accept_again_at_;
  for (const auto& [fd, reading] : readings_) {
    if (!next || reading.deadline < *next) next = reading.deadline;
  }
  itimerspec due{};  // all zero: disarmed
  if (next) {
    // Never zero, which would disarm it; a deadline already reached is due
    // at once.
    due.it_value = as_timespec(std::max<std::chrono::nanoseconds>(*next - Clock::now(), std::chrono::nanoseconds(1)));
  }
  ::timerfd_settime(timer_.get(), 0, &due, nullptr);
}

bool FirstLineReader::watch(int fd) {
  epoll_event event{};
  // Level-triggered, so whatever one call leaves unread or unaccepted wakes the loop again.
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(ready_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

void FirstLineReader::unwatch(int fd) { ::epoll_ctl(ready_.get(), EPOLL_CTL_DEL, fd, nullptr); }

}  // namespace vt
