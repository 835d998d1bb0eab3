#include "tracks/track_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/current_client.h"
#include "navidrome/client.h"
#include "net/task_pool.h"

namespace vt {

namespace fs = std::filesystem;

static_assert(kMaxTrackBytes <= kTrackCacheLimit, "a track the buffer takes must fit the track cache");

fs::path track_cache_dir(const AppHandle& app) {
  if (auto base = app.cache_dir()) return *base / "tracks";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "vantorin-tracks";
}

bool valid_song_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_fresh(fs::file_time_type modified, fs::file_time_type now) {
  if (modified > now) return false;
  const auto whole_secs = std::chrono::floor<std::chrono::seconds>(now - modified).count();
  return whole_secs <= kTrackFreshSecs;
}

namespace {

std::optional<std::vector<std::uint8_t>> read_fresh(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(path, ec);
  if (ec || !is_fresh(modified, fs::file_time_type::clock::now())) return std::nullopt;
  if (fs::is_directory(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size < 0) return std::nullopt;
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<std::size_t>(size));
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

// Puts the file's bytes on the disk itself. Without it, a power loss soon
// after the rename can leave a short file under the song's name, which would
// count as the whole song until it is a week old.
bool sync_to_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

TrackStream get_track_stream(AppHandle& app, AppState& state, const std::string& song_id) {
  if (!valid_song_id(song_id)) return {std::nullopt, "invalid song id"};
  const fs::path dir = track_cache_dir(app);
  if (auto bytes = read_fresh(dir / song_id)) return {StreamBuf::complete(std::move(*bytes)), {}};

  std::optional<NavidromeClient> server;
  try {
    server.emplace(client(state));
  } catch (const NotLoggedIn& e) {
    return {std::nullopt, e.what()};
  }
  StreamBuf buf;
  TaskPool::global().spawn_blocking([server = std::move(*server), song_id, buf, dir] {
    download_track(server, song_id, buf, dir);
  });
  return {buf, {}};
}

void download_track(const NavidromeClient& server, const std::string& song_id, StreamBuf buf, const fs::path& dir) {
  server.stream_song_into(song_id, buf);
  auto bytes = buf.completed_bytes();
  if (!bytes) return;
  write_cache_file(dir, song_id, *bytes);
  evict_track_cache(dir);
}

void write_cache_file(const fs::path& dir, const std::string& song_id, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A dot never appears in a song id, so the temporary name cannot be taken
  // for a track; the rename makes the file appear whole or not at all.
  static std::atomic<std::uint64_t> counter{0};
  const fs::path tmp =
      dir / ("." + song_id + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".part");
  bool ok = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.flush();
      ok = static_cast<bool>(out);
    }
  }
  if (ok) ok = sync_to_disk(tmp);
  if (ok) {
    fs::rename(tmp, dir / song_id, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(tmp, ec);
}

void evict_track_cache(const fs::path& dir, std::uint64_t limit) {
  evict_track_cache(dir, limit, [](const fs::path& path) {
    std::error_code ec;
    return fs::remove(path, ec) && !ec;
  });
}

void evict_track_cache(const fs::path& dir, std::uint64_t limit,
                       const std::function<bool(const fs::path&)>& remove_file) {
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const auto status = fs::symlink_status(it->path(), entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    const auto size = fs::file_size(it->path(), entry_ec);
    if (entry_ec) continue;
    auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    total += size;
    entries.push_back({it->path(), modified, size});
  }
  if (total <= limit) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  for (const auto& entry : entries) {
    if (total <= limit) break;
    // A file that cannot be removed still counts; newer ones go instead.
    if (remove_file(entry.path)) total = total > entry.size ? total - entry.size : 0;
  }
}

}  // namespace vt
