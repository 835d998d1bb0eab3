/*
 * Spawns a child process, waits for it to end and folds the outcome into one int. run_process
 * builds the argument array and the redirections, spawns, then reaps; run_checked turns a nonzero
 * result into an exception.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace vt::testserver {

namespace {

// Ties the spawn actions to a scope, so that each return path in run_process frees them.
struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

int run_process(const std::vector<std::string>& argv,
                const std::filesystem::path& stdout_path) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn; the extra slot holds the
  // terminating null that exec-style arrays need.
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = stdout_path.empty() ? std::string("/dev/null") : stdout_path.string();
  posix_spawn_file_actions_addopen(&fa.actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);

  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa.actions, nullptr, args.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait with EINTR; giving up then would leave the child unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void run_checked(const std::vector<std::string>& argv,
                 const std::filesystem::path& stdout_path) {
  int rc = run_process(argv, stdout_path);
  if (rc != 0) {
    // An empty `argv` also arrives here, as -1, so argv[0] is read only when it exists.
    throw std::runtime_error(argv.empty() ? std::string("empty command")
                                          : argv[0] + " failed with status " +
                                                std::to_string(rc));
  }
}

}  // namespace vt::testserver
