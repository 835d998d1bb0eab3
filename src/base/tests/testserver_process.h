/*
 * The constructor starts the server with its stdout on a pipe and reads that pipe until the line
 * naming the port is complete, so a constructed object has a port ready for base_url. The read end
 * then stays open until stop, which both the destructor and the failures of the waiting loop go
 * through.
 */
#pragma once
// Test and benchmark support: runs the vantorin-testserver executable on a
// free loopback port for as long as the object lives. Its generated media
// are shared between runs under the build tree.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vt::testing {

class TestServerProcess {
 public:
  // Starts `exe --port 0 --media <media_dir> <extra...>` and waits until it
  // says where it listens (generating the media the first time may take a
  // while).
  TestServerProcess(const std::string& exe, const std::string& media_dir, const std::vector<std::string>& extra = {},
                    std::chrono::seconds ready_within = std::chrono::seconds(240)) {
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the server; the copy made on its
    // stdout does not inherit that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {exe, "--port", "0", "--media", media_dir};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of args, which must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, a server that exits early shows up as a read of 0
    // instead of a wait until the deadline.
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + exe);
    }
    out_ = fds[0];

    std::string seen;
    const std::string marker = "listening on 127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + ready_within;
    // A read may stop inside the number: "…:43" followed later by "211\n" must give 43211, not 43,
    // so the newline is required too.
    auto ready = [&] {
      auto at = seen.find(marker);
      return at != std::string::npos && seen.find('\n', at) != std::string::npos;
    };
    while (!ready()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        // A constructor that throws gets no destructor call, so the child and the pipe are
        // released here.
        stop();
        throw std::runtime_error("the test server did not start in time");
      }
      char buf[256];
      auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        stop();
        throw std::runtime_error("the test server ended before listening");
      }
      seen.append(buf, static_cast<std::size_t>(n));
    }
    auto at = seen.find(marker) + marker.size();
    port_ = std::stoi(seen.substr(at, seen.find('\n', at) - at));
  }

  ~TestServerProcess() { stop(); }
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Waits for the child after the signal so that no zombie remains. Both members go back to -1,
  // which makes a second call do nothing.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

}  // namespace vt::testing
