#pragma once
// The first line of each connection made to a listening local socket, read
// without ever blocking the caller: each connection is read as its bytes
// arrive, beside the others, so that a peer that connects and says nothing
// holds up neither the loop that serves the socket nor the peers after it.
// One descriptor tells when there is something to do, so that any event
// loop can serve it with a single watch.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace vt {

struct FirstLineLimits {
  // A connection that has not sent its whole line by then is closed.
  std::chrono::milliseconds per_connection{1000};
  // A longer line closes its connection.
  std::size_t line_bytes = 4096;
  // Connections read at once. Further ones wait in the socket's queue, so
  // that a flood cannot take the process's descriptors.
  std::size_t connections = 64;
};

// A connection that has sent its first line (without the line break); the
// rest of the exchange is up to the one who takes it.
struct FirstLine {
  UniqueFd connection;
  std::string text;
};

class FirstLineReader {
 public:
  // Takes over `listener`, a listening socket that does not block. Only
  // peers that run as this process's user are read. Throws std::system_error
  // when the descriptors it needs cannot be made.
  FirstLineReader(UniqueFd listener, FirstLineLimits limits);

  // Readable while `take` has something to do: a connection to accept, bytes
  // to read, a connection whose time is up.
  int ready_fd() const { return ready_.get(); }

  // Does what is due and hands over the connections whose line is complete.
  // Never waits.
  std::vector<FirstLine> take();

 private:
  struct Reading {
    UniqueFd connection;
    std::string text;
    std::chrono::steady_clock::time_point deadline;
  };
  enum class Progress { waiting, complete, failed };

  void accept_waiting(std::chrono::steady_clock::time_point now);
  Progress read_more(Reading& reading) const;
  void close_late(std::chrono::steady_clock::time_point now);
  void listen_while_there_is_room(std::chrono::steady_clock::time_point now);
  void wake_at_next_deadline();
  bool watch(int fd);
  void unwatch(int fd);

  UniqueFd listener_;
  FirstLineLimits limits_;
  UniqueFd ready_;  // an epoll set of the listener, the timer and the readings
  UniqueFd timer_;  // due at the nearest deadline
  std::map<int, Reading> readings_;
  bool listening_ = false;
  // Accepting failed for want of descriptors or memory: tried again then,
  // rather than woken at once, and again and again, by the same waiting peer.
  std::optional<std::chrono::steady_clock::time_point> accept_again_at_;
};

}  // namespace vt
