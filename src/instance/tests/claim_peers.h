#pragma once
// What the tests of the data-folder claim and of the shell's answering of
// later starts share: a private temporary folder, a connection to the
// owner's socket as a later start (or one that stalls) makes it, and
// whether the owner has answered or dropped that connection.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/unique_fd.h"

namespace vt::claim_peers {

struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-claim-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// A connection to the owner's socket as anyone of the user can make one;
// none when the socket takes no more.
inline UniqueFd connect_to(const std::filesystem::path& folder, int flags = 0) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "instance.socket").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// The owner has closed its end, or written to it: anything but "nothing
// yet" on this end.
inline bool heard_from_owner(const UniqueFd& fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

}  // namespace vt::claim_peers
