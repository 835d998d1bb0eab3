#pragma once
// Test support: a private D-Bus session (and, on request, a gnome-keyring
// Secret Service on it) in a private HOME and XDG_RUNTIME_DIR, so tests never
// touch the developer's own desktop. One per test process: GLib keeps its
// session-bus connection for the life of the process.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt::testing {

class PrivateSession {
 public:
  PrivateSession() {
    char pattern[] = "/tmp/vt-session-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* sub : {"home", "runtime", "data", "config", "cache"}) {
      std::filesystem::create_directories(root_ / sub);
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::string address_arg = "--print-address=" + std::to_string(out[1]);
    // A bus of its own with no service activation: nothing starts on it
    // unless the test starts it.
    auto config = root_ / "bus.conf";
    {
      std::FILE* f = std::fopen(config.c_str(), "w");
      if (!f) throw std::runtime_error("cannot write the bus configuration");
      std::fprintf(f,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n",
                   (root_ / "runtime").c_str());
      std::fclose(f);
    }
    spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", address_arg},
          -1, out[1]);
    ::close(out[1]);
    std::string address;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    if (address.empty()) throw std::runtime_error("dbus-daemon gave no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  ~PrivateSession() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      int status = 0;
      ::waitpid(*it, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Starts gnome-keyring's Secret Service, its login keyring unlocked.
  void start_keyring() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
    ::close(in[0]);
    const char password[] = "test-keyring-password";
    (void)!::write(in[1], password, sizeof(password) - 1);
    ::close(in[1]);
    if (!wait_for_name("org.freedesktop.secrets")) {
      throw std::runtime_error("gnome-keyring-daemon did not come up");
    }
  }

  // Polls the bus until the name has an owner (at most 20 s).
  static bool wait_for_name(const std::string& name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      g_error_free(error);
      return false;
    }
    bool owned = false;
    for (int i = 0; i < 2000 && !owned; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_object_unref(bus);
    return owned;
  }

  // Starts a program with the session's environment; stdin/stdout from the
  // given descriptors when not -1 (stdout otherwise goes to stderr's file).
  pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A stdout_fd is inherited under its own number (dbus-daemon is told it).
    if (stdout_fd < 0) posix_spawn_file_actions_adddup2(&actions, 2, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    pids_.push_back(pid);
    return pid;
  }

 private:
  std::filesystem::path root_;
  std::vector<pid_t> pids_;
};

// A bare private session for the whole test program (no Secret Service on
// it), registered with
//   ::testing::AddGlobalTestEnvironment(new vt::testing::BareSessionEnvironment);
class BareSessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_ = std::make_unique<PrivateSession>(); }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<PrivateSession> session_;
};

}  // namespace vt::testing
