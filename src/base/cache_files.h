#pragma once
// File handling shared by the disk caches (tracks and cover art): a private
// folder of our own in the system's temporary folder, reading a cache file
// without following links, and writing one whole or not at all.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::cache_files {

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  explicit FdCloser(int descriptor) : fd(descriptor) {}
  ~FdCloser() { ::close(fd); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int fd;
};

// True when the folder exists (made now if need be, for this user alone),
// is no link and belongs to the user running the program. Anyone can make
// folders and links in the system temporary folder: a cache there that
// another user could write to would let them choose what is played or
// shown, or point a cache name at a file of ours.
inline bool own_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) return false;
  // A folder made earlier with the default permissions is closed now.
  return (info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0;
}

// The folder of that name in the system temporary folder, when it is (or
// has now been made) this user's own private folder; nullopt otherwise, and
// the cache then keeps nothing on disk.
inline std::optional<std::filesystem::path> private_temp_folder(std::string_view name) {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  auto folder = temp / name;
  if (!own_private_folder(folder)) return std::nullopt;
  return folder;
}

// The whole file when the path names a regular file whose modification
// time `fresh` accepts; nullopt on any failure. A link is not followed and
// a FIFO cannot stall the read, so whatever else lies at a cache name
// counts as a miss (and the next write replaces the link itself).
template <typename Fresh>
std::optional<std::vector<std::uint8_t>> read_fresh_file(const std::filesystem::path& path, Fresh fresh) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  using FileClock = std::filesystem::file_time_type::clock;
  if (!fresh(FileClock::from_sys(modified), FileClock::now())) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file grew
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Whether a write reaches the disk itself before the file takes its name.
enum class Durability { Cached, Synced };

// Writes the bytes under a new hidden name in the same folder, created
// exclusively (nothing that lay there before, a link least of all, is ever
// written through), and renames it into place, so a reader never sees a
// half-written file and two writers never interleave. Creates the folder
// first. Failures leave no file behind and are reported as false.
inline bool write_atomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                             Durability durability = Durability::Cached) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The leading "." and the inner one keep part files apart from every
  // cache name.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".part-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && durability == Durability::Synced) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace vt::cache_files
