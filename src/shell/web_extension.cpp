/*
 * Puts the extension's bytes on disk so that the web process can load them as a file. The
 * installer compares the file at the hashed path with the bytes given and returns at once on a
 * match. Otherwise it fills a temporary file beside the target and renames it into place.
 */
#include "shell/web_extension.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "webext/protocol.h"

// Only the addresses of these two symbols matter: the first byte and one past the last, so their
// difference is the length.
extern "C" const unsigned char vt_webext_begin[];
extern "C" const unsigned char vt_webext_end[];

namespace vt {

namespace {

std::string sha256_hex(std::span<const unsigned char> bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// A file that cannot be opened counts as different, which sends the installer on to write it.
bool same_content(const std::filesystem::path& file, std::span<const unsigned char> bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return found.size() == bytes.size() && std::equal(found.begin(), found.end(), bytes.begin());
}

// write() may take fewer bytes than offered: if it takes 4 of 10, `done` becomes 4 and the next
// call offers the other 6.
bool write_all(int fd, std::span<const unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::span<const unsigned char> embedded_web_extension() {
  return {vt_webext_begin, static_cast<std::size_t>(vt_webext_end - vt_webext_begin)};
}

std::filesystem::path web_extension_base(const std::string& identifier) {
  // GLib answers the cache folder when there is no runtime folder.
  return std::filesystem::path(g_get_user_runtime_dir()) / identifier;
}

std::optional<std::filesystem::path> install_web_extension(std::span<const unsigned char> bytes,
                                                           const std::filesystem::path& base) {
  if (bytes.empty()) return std::nullopt;
  const std::filesystem::path dir = base / ("webext-" + sha256_hex(bytes).substr(0, 32));
  const std::filesystem::path file = dir / webext::kFileName;
  if (same_content(file, bytes)) return dir;

  // Only this user may write (or read) there: the web process loads code
  // from it.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  // In the target's own folder, so the rename stays within one file system. g_mkstemp_full
  // replaces the X's in place, leaving the real name in `temp`.
  std::string temp = (dir / ".vantorin-webext-XXXXXX").string();
  const int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // Flushed before the rename, so that a crash cannot leave the final name on partial data.
  const bool written = write_all(fd, bytes) && fsync(fd) == 0;
  close(fd);
  if (!written || std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    return std::nullopt;
  }
  return dir;
}

}  // namespace vt
