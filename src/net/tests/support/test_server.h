/*
 * Runs one accept thread plus one thread per connection, all sharing state under a single mutex.
 * Each connection thread loops: it parses a request head, skips any body, records the request,
 * calls the handler without holding the lock, and writes the reply piece by piece, until the peer,
 * the reply or a shutdown ends the connection. Stopping sets a flag, shuts the sockets down so
 * that blocked calls return, wakes pauses through a condition variable, and joins every thread.
 * Tests read the recorded requests and connection counts from their own thread at any time.
 */
#pragma once
// A scriptable HTTP/1.1 server for tests, on 127.0.0.1 with an ephemeral
// port. Each request is answered by the handler's TestReply, which controls
// the wire exactly: status and reason phrase, headers, Content-Length or
// chunked or close-delimited framing, a connection dropped mid-body, pauses
// (stalls) in the body. Connections are kept alive between requests unless
// the reply says otherwise, so connection reuse can be observed.
//
//   vt::testing::TestServer server([](const vt::testing::TestRequest& r) {
//     if (r.path() == "/rest/ping") return vt::testing::TestReply::json(R"({"subsonic-response":{"status":"ok"}})");
//     return vt::testing::TestReply::status_only(404);
//   });
//   client.get(server.url("/rest/ping"));
//
// Header-only so any test can include it without extra build wiring.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vt::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A parsed request head. The request body is read off the socket but not kept, so tests can
// inspect only the method, target and headers.
struct TestRequest {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::size_t connection_index = 0;  // which accepted connection carried it

  // Without a "?" find gives npos, and substr then returns the whole target.
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
  // The raw (still encoded) query pairs in order.
  std::vector<std::pair<std::string, std::string>> query_pairs() const {
    // Splits on "&", then on the first "=" of each part: "a=1&b&c=x=y" gives (a, 1), (b, empty)
    // and (c, "x=y"). A trailing "&" yields one more pair of empty strings, because start may
    // equal the size; the empty check keeps an empty query from yielding that pair too.
    std::vector<std::pair<std::string, std::string>> out;
    std::string q = query();
    std::size_t start = 0;
    while (start <= q.size() && !q.empty()) {
      auto end = q.find('&', start);
      if (end == std::string::npos) end = q.size();
      std::string part = q.substr(start, end - start);
      auto eq = part.find('=');
      if (eq == std::string::npos) {
        out.emplace_back(part, "");
      } else {
        out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
      }
      start = end + 1;
    }
    return out;
  }
  // The first pair with this key wins, and its value is still percent-encoded. A key sent without
  // "=" gives an empty string, which differs from nullopt for a missing key.
  std::optional<std::string> query_value(std::string_view key) const {
    for (auto& [k, v] : query_pairs()) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
  // Header names compare without regard to case, and the first match wins when a header is
  // repeated. The casts keep negative char values out of tolower, where they would be undefined
  // behaviour.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

struct TestReply {
  // How the client learns where the body ends: by an announced length, by a terminating zero
  // chunk, or by the connection closing, in which case no length header is sent.
  enum class Framing { ContentLength, Chunked, Close };

  int status = 200;
  std::string reason;  // empty: the usual phrase for common statuses, else "Status"
  Headers headers;
  std::string body;
  Framing framing = Framing::ContentLength;
  // Content-Length to announce instead of the body's size.
  std::optional<std::uint64_t> declared_length;
  // Close the connection after this many body bytes (a dropped transfer).
  std::optional<std::size_t> drop_after;
  // Pause for `stall` after `stall_after` body bytes (before the head when 0
  // and `stall_before_head`).
  std::optional<std::size_t> stall_after;
  // Uses the same `stall` duration as `stall_after`. With both set, the reply pauses twice: once
  // before the status line and once in the body.
  bool stall_before_head = false;
  std::chrono::milliseconds stall{0};
  // Send the body in pieces of this size (chunks when chunked).
  std::size_t piece = 16 * 1024;
  // Pause this long after every piece, as a slow server or network would.
  std::chrono::milliseconds piece_pause{0};
  // Close the connection after this reply.
  bool close = false;

  static TestReply json(std::string body, int status = 200) {
    TestReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
  }
  static TestReply bytes(std::string body, std::string content_type = "application/octet-stream") {
    TestReply r;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
  }
  // The body stays empty and the default framing announces a length of 0, so the client can finish
  // the reply while the connection stays open.
  static TestReply status_only(int status, std::string reason = {}) {
    TestReply r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
  }
  static TestReply redirect(std::string location, int status = 302) {
    TestReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

inline std::string usual_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

class TestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  // The handler runs on connection threads, possibly several at once, so state it shares with the
  // test needs its own synchronisation, and whatever it captures by reference must outlive the
  // server.
  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("test server: socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so tests running in parallel do not collide.
    // getsockname below reads back the chosen one.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("test server: bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and port_ is set, as the new thread uses this object
    // at once. A client may connect even before the thread runs: the kernel queues it in the
    // listen backlog.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // Stopping here joins the threads while the members they use still exist; destroying a joinable
  // std::thread would terminate the process.
  ~TestServer() { stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Later calls return at once. Call it from outside the handler, because it joins the connection
  // threads and a thread cannot join itself.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      // Only shuts down: recv and send in the connection threads then fail, and each thread closes
      // its own descriptor. Closing here could let the number be reused while a thread still reads
      // from it.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor goes first, so that no connection thread can be added after the list is taken
    // below.
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // The list is moved out so that the joins happen without the lock; each connection thread
      // needs the mutex to finish, and joining under it would deadlock.
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Returns a copy, because connection threads may append to the vector while the test looks at
  // the result.
  std::vector<TestRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Counts every connection accepted so far, closed ones included. Two requests over one reused
  // connection leave it at 1.
  std::size_t connection_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Connections not yet closed. A connection the client closed is seen
  // closed once a write to it fails (or the next request head cannot be read).
  std::size_t open_connections() const {
    std::lock_guard lock(mutex_);
    return open_fds_.size();
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        std::lock_guard lock(mutex_);
        // stop() sets the flag before it shuts the listening socket down, so the failure this
        // causes is seen here as the signal to end. Other accept failures are retried.
        if (stopping_) return;
        continue;
      }
      // Without Nagle's delay small pieces leave at once, so the pauses between them show on the
      // client's side.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      // A connection accepted after stop() went through open_fds_ would not be shut down by it, so
      // it is closed here instead of getting a thread.
      if (stopping_) {
        ::close(fd);
        return;
      }
      std::size_t index = accepted_++;
      open_fds_.push_back(fd);
      // The thread is started under the lock, so its descriptor is listed before it can try to
      // remove it. Finished threads stay in the list until stop() joins them.
      connections_.emplace_back([this, fd, index] { serve(fd, index); });
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Interruptible pause; false when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, so a stop during the pause, or before it, gives
    // false without waiting out the time.
    return !wake_.wait_for(lock, d, [this] { return stopping_; });
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of a SIGPIPE that would kill the test process.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one request head; false at end of connection.
  static bool read_request(int fd, std::string& buffer, TestRequest& out) {
    std::size_t end;
    // The buffer belongs to the connection, not the request: bytes received past this request stay
    // in it and start the next one, so pipelined requests work.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    out.method = first.substr(0, sp1);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4.
    out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    std::size_t content_length = 0;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "Content-Length" || name == "content-length") content_length = std::stoul(value);
        out.headers.emplace_back(std::move(name), std::move(value));
      }
      pos = next + 2;
    }
    // The body must be consumed even though it is not kept, or its bytes would be parsed as the
    // next request's head.
    while (buffer.size() < content_length) {
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, content_length);
    return true;
  }

  // Writes the reply; false when the connection must end.
  bool write_reply(int fd, const TestReply& reply) {
    if (reply.stall_before_head && !pause(reply.stall)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? usual_reason(reply.status) : reply.reason) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    switch (reply.framing) {
      case TestReply::Framing::ContentLength:
        // A declared length above the body's size leaves the client waiting for the rest: 100
        // announced for a 10-byte body is 90 bytes short.
        head += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
        break;
      case TestReply::Framing::Chunked: head += "Transfer-Encoding: chunked\r\n"; break;
      case TestReply::Framing::Close: break;
    }
    bool close_after = reply.close || reply.framing == TestReply::Framing::Close;
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(fd, head)) return false;

    std::string_view body = reply.body;
    // The limit counts body bytes only, without chunk framing. A value above the body's size sends
    // the whole body.
    std::size_t limit = reply.drop_after.value_or(body.size());
    std::size_t sent = 0;
    bool stalled = false;
    while (sent < std::min(limit, body.size())) {
      if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
        stalled = true;
        if (!pause(reply.stall)) return false;
      }
      std::size_t n = std::min({reply.piece, limit - sent, body.size() - sent});
      // Shortens the piece so that the stall falls on the exact byte. With 16384-byte pieces and
      // stall_after 20000, the pieces before the pause are 16384 and 3616 bytes; full-sized pieces
      // resume after it.
      if (reply.stall_after && !stalled && sent < *reply.stall_after) n = std::min(n, *reply.stall_after - sent);
      std::string_view piece = body.substr(sent, n);
      if (reply.framing == TestReply::Framing::Chunked) {
        char size[32];
        // Chunk sizes are hexadecimal: a 16384-byte piece is announced as 4000.
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        if (!send_all(fd, size) || !send_all(fd, piece) || !send_all(fd, "\r\n")) return false;
      } else if (!send_all(fd, piece)) {
        return false;
      }
      sent += n;
      if (reply.piece_pause.count() > 0 && sent < std::min(limit, body.size()) && !pause(reply.piece_pause)) {
        return false;
      }
    }
    // The loop ends before it can stall at the last byte, so a stall point equal to the bytes sent
    // is handled here. This also covers an empty body with stall_after 0.
    if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
      if (!pause(reply.stall)) return false;
    }
    // A set drop_after ends the connection even when the whole body went out, and a chunked reply
    // then lacks its final zero chunk.
    if (reply.drop_after) return false;
    if (reply.framing == TestReply::Framing::Chunked && !send_all(fd, "0\r\n\r\n")) return false;
    return !close_after;
  }

  void serve(int fd, std::size_t index) {
    std::string buffer;
    for (;;) {
      TestRequest request;
      request.connection_index = index;
      if (!read_request(fd, buffer, request)) break;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a client that has its reply can rely on requests()
        // including it.
        requests_.push_back(request);
      }
      TestReply reply = handler_(request);
      if (!write_reply(fd, reply)) break;
    }
    // Held until the descriptor is closed. Otherwise stop() could find a number in open_fds_ that
    // the system had already given to another socket.
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  // Guards stopping_, accepted_, open_fds_, connections_ and requests_. handler_ and port_ are set
  // before the acceptor starts and only read afterwards, so they need no lock.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t accepted_ = 0;
  std::vector<int> open_fds_;
  std::list<std::thread> connections_;
  std::vector<TestRequest> requests_;
};

}  // namespace vt::testing
