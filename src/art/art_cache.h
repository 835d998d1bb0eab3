#pragma once
// The cover-art disk cache shared by the `art` scheme and the Now Playing
// artwork: one file per cover id and edge length, named "<id>_<size>", whose
// age is its modification time. Header-only so that the media module can use
// it without linking the art library.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/app_handle.h"
#include "base/cache_files.h"

namespace vt::art_cache {

inline constexpr std::uint32_t kDefaultSize = 300;
// A file is fresh while fewer than this many seconds have passed since it
// was written (elapsed whole seconds at most 86,399).
inline constexpr std::int64_t kMaxAgeSecs = 86'400;

// The application cache folder's "art", or "vantorin-art" in the system
// temporary folder when the shell cannot name one; nullopt (no disk cache)
// when that fallback is not this user's own private folder.
inline std::optional<std::filesystem::path> dir(const AppHandle& app) {
  if (auto base = app.cache_dir()) return *base / "art";
  return cache_files::private_temp_folder("vantorin-art");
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
  return cache_files::read_fresh_file(path, is_fresh);
}

// True when a fresh file, not a link, lies at the path (without reading it).
inline bool has_fresh(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
  auto modified = std::filesystem::last_write_time(path, ec);
  return !ec && is_fresh(modified, std::filesystem::file_time_type::clock::now());
}

}  // namespace vt::art_cache
