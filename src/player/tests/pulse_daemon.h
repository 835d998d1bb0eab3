#pragma once
// A private PulseAudio daemon with one null sink ("out", 44.1 kHz stereo
// s16, no rewinds) for tests and benchmarks, and a recorder of its monitor.
// Everything lives in a temporary folder (HOME, XDG_RUNTIME_DIR, socket);
// the daemon's PID is kept and the daemon is killed at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vt::testpulse {

namespace fs = std::filesystem;

// Starts `argv` with `env` added to this process's environment and its
// standard output (and error) sent to files; returns the PID or -1.
inline pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class PulseDaemon {
 public:
  PulseDaemon() {
    // One real-sound test at a time: their timing checks need the machine's
    // attention more than the parallel run needs their speed.
    lock_fd_ = ::open((fs::temp_directory_path() / "vantorin-pulse-tests.lock").c_str(), O_CREAT | O_RDWR, 0600);
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vt-pulse-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::ofstream(dir_ / "daemon.conf") << "flat-volumes = no\nrealtime-scheduling = no\n";
    env_ = {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "PULSE_CONFIG=" + (dir_ / "daemon.conf").string(), "PULSE_STATE_PATH=" + (dir_ / "state").string(),
            "PULSE_SERVER=" + server()};
    pid_ = spawn_process({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
                          "--use-pid-file=no", "-L",
                          "module-null-sink sink_name=out rate=44100 format=s16le channels=2 norewinds=1", "-L",
                          "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string()},
                         env_, (dir_ / "daemon.out").string(), (dir_ / "daemon.log").string());
    for (int i = 0; i < 500 && pid_ > 0 && !fs::exists(dir_ / "native"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ok_ = pid_ > 0 && fs::exists(dir_ / "native");
    // This process's own clients reach the private daemon.
    setenv("PULSE_SERVER", server().c_str(), 1);
  }
  ~PulseDaemon() {
    stop_process(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  std::string server() const { return "unix:" + (dir_ / "native").string(); }
  const fs::path& dir() const { return dir_; }
  const std::vector<std::string>& env() const { return env_; }

 private:
  fs::path dir_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  bool ok_ = false;
  int lock_fd_ = -1;
};

// Records the null sink's monitor with parec, raw s16le stereo 44.1 kHz.
class MonitorRecorder {
 public:
  explicit MonitorRecorder(const PulseDaemon& daemon) : path_(daemon.dir() / "capture.raw") {
    pid_ = spawn_process({"parec", "--device=out.monitor", "--format=s16le", "--rate=44100", "--channels=2", "--raw",
                          "--latency-msec=50"},
                         daemon.env(), path_.string(), (daemon.dir() / "parec.log").string());
    // Let the recording run before anything plays.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~MonitorRecorder() { stop_process(pid_); }

  // Stops recording and returns the interleaved samples.
  std::vector<std::int16_t> stop() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_process(pid_);
    pid_ = -1;
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> out(raw.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                         (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
    }
    return out;
  }

 private:
  fs::path path_;
  pid_t pid_ = -1;
};

}  // namespace vt::testpulse
