#pragma once
// The cover-art disk cache shared by the `art` scheme and the Now Playing
// artwork: one file per cover id and edge length, named "<id>_<size>", whose
// age is its modification time. Header-only so that the media module can use
// it without linking the art library.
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

#include "base/app_handle.h"

namespace vt::art_cache {

inline constexpr std::uint32_t kDefaultSize = 300;
// A file is fresh while fewer than this many seconds have passed since it
// was written (elapsed whole seconds at most 86,399).
inline constexpr std::int64_t kMaxAgeSecs = 86'400;

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// True when the folder exists (made now if need be, for this user alone),
// is no link and belongs to the user running the program. Anyone can make
// folders and links in the system temporary folder: a cache there that
// another user could write to would let them choose the covers shown, or
// point a cache name at a file of ours.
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

// The application cache folder's "art", or "vantorin-art" in the system
// temporary folder when the shell cannot name one; nullopt (no disk cache)
// when that fallback is not this user's own private folder.
inline std::optional<std::filesystem::path> dir(const AppHandle& app) {
  if (auto base = app.cache_dir()) return *base / "art";
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  auto folder = temp / "vantorin-art";
  if (!own_private_folder(folder)) return std::nullopt;
  return folder;
}

// Only these characters may reach the file system as a cover id.
inline bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The cache file of a valid id at a size.
inline std::filesystem::path file_path(const std::filesystem::path& folder, std::string_view id,
                                       std::uint32_t size) {
  return folder / (std::string(id) + "_" + std::to_string(size));
}

// True when the modification time lies in the past by at most 86,399 whole
// seconds; a time in the future or one that cannot be read is stale.
inline bool is_fresh(std::filesystem::file_time_type modified, std::filesystem::file_time_type now) {
  if (modified > now) return false;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
  return elapsed < kMaxAgeSecs;
}

// The whole file when it is a fresh regular file; nullopt on staleness or
// any failure, so that a folder, a link or an unreadable file at the path
// counts as a miss and the cover is fetched again (the new file then
// replaces the link itself).
inline std::optional<std::vector<std::uint8_t>> read_fresh(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(path, ec);
  if (ec || !is_fresh(modified, std::filesystem::file_time_type::clock::now())) return std::nullopt;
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

// True when a fresh file, not a link, lies at the path (without reading it).
inline bool has_fresh(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
  auto modified = std::filesystem::last_write_time(path, ec);
  return !ec && is_fresh(modified, std::filesystem::file_time_type::clock::now());
}

// Writes the bytes under a temporary name in the same folder and renames it
// into place, so a reader never sees a half-written image and two writers
// never interleave. Creates the folder first. Failures leave no file behind
// and are reported as false; callers ignore them.
inline bool write_atomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The "." keeps temporary names apart from every cache name.
  std::string temp = path.string() + ".tmp-XXXXXX";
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
  if (::close(fd) != 0) ok = false;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace vt::art_cache
