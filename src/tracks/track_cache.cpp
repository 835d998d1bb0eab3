/*
 * Answers a request for a song with a buffer that is either full already, read from disk, or still
 * filling from a background download. The id is checked before it is joined to a path. A finished
 * download is written to the folder under its id and the folder is trimmed after that, so the new
 * file counts towards the limit. The folder is what ties the two paths together: what a download
 * leaves there, a later request finds while it is fresh.
 */
#include "tracks/track_cache.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/cache_files.h"
#include "core/current_client.h"
#include "navidrome/client.h"
#include "net/task_pool.h"

namespace vt {

namespace fs = std::filesystem;

// Trimming follows each write, so a song larger than the limit would be deleted as soon as it was
// cached.
static_assert(kMaxTrackBytes <= kTrackCacheLimit, "a track the buffer takes must fit the track cache");

std::optional<fs::path> track_cache_dir(const AppHandle& app) {
  if (auto base = app.cache_dir()) return *base / "tracks";
  return cache_files::private_temp_folder("vantorin-tracks");
}

bool valid_song_id(std::string_view id) {
  // all_of over no characters is true, so the empty id needs its own test.
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_fresh(fs::file_time_type modified, fs::file_time_type now) {
  if (modified > now) return false;
  // Rounded down: an age of 604,799.9 s counts as 604,799 and is still fresh, 604,800 s is not.
  const auto whole_secs = std::chrono::floor<std::chrono::seconds>(now - modified).count();
  return whole_secs <= kTrackFreshSecs;
}

TrackStream get_track_stream(AppHandle& app, AppState& state, const std::string& song_id) {
  if (!valid_song_id(song_id)) return {std::nullopt, "invalid song id"};
  const std::optional<fs::path> dir = track_cache_dir(app);
  if (auto bytes = dir ? cache_files::read_fresh_file(*dir / song_id, is_fresh) : std::nullopt) {
    return {StreamBuf::complete(std::move(*bytes)), {}};
  }

  // Made before the task starts, so that a missing login reaches the caller as the error text.
  std::optional<NavidromeClient> server;
  try {
    server.emplace(client(state));
  } catch (const NotLoggedIn& e) {
    return {std::nullopt, e.what()};
  }
  StreamBuf buf;
  // The download's own copy does not hold the buffer: once the caller and
  // whoever it hands the buffer to let go, the song is abandoned.
  TaskPool::global().spawn_blocking([server = std::move(*server), song_id, writer = buf.writer_copy(), dir,
                                     place = std::shared_ptr(state.downloads.admit(buf))] {
    download_track(server, song_id, writer, dir, [&place] { return place->carry_on(); });
  });
  return {buf, {}};
}

void download_track(const NavidromeClient& server, const std::string& song_id, StreamBuf buf,
                    const std::optional<fs::path>& dir, const std::function<bool()>& keep_going) {
  server.stream_song_into(song_id, buf, keep_going);
  if (!dir) return;
  // No value means the song did not arrive whole; returning keeps a partial file out of the cache.
  auto bytes = buf.completed_bytes();
  if (!bytes) return;
  write_cache_file(*dir, song_id, *bytes);
  evict_track_cache(*dir);
}

void write_cache_file(const fs::path& dir, const std::string& song_id, const std::vector<std::uint8_t>& bytes) {
  // Flushed before the rename: a power loss soon after could otherwise leave
  // a short file under the song's name, which would count as the whole
  // song until it is a week old.
  cache_files::write_atomically(dir / song_id, bytes, cache_files::Durability::Synced);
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
  // A failed increment yields the end iterator, so the entries gathered so far are still trimmed.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // Links are not followed, so a link is skipped and not counted at its target's size.
    const auto status = fs::symlink_status(it->path(), entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    const auto size = fs::file_size(it->path(), entry_ec);
    if (entry_ec) continue;
    auto modified = fs::last_write_time(it->path(), entry_ec);
    // An unreadable time counts as 1970, which puts the file among the first to go.
    if (entry_ec) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    total += size;
    entries.push_back({it->path(), modified, size});
  }
  if (total <= limit) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  // With a limit of 10 and files of 6, 5 and 4 bytes, oldest first, removing the first brings 15
  // down to 9 and the others stay.
  for (const auto& entry : entries) {
    if (total <= limit) break;
    // A file that cannot be removed still counts; newer ones go instead.
    if (remove_file(entry.path)) total = total > entry.size ? total - entry.size : 0;
  }
}

}  // namespace vt
