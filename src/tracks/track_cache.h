#pragma once
// Where a song's bytes come from: the track cache on disk when it holds a
// fresh copy, else a download from the music server that fills a buffer
// while the song is already playing and is cached when complete.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "core/app_state.h"
#include "decode/stream_buf.h"

namespace vt {

class NavidromeClient;

inline constexpr std::uint64_t kTrackCacheLimit = 2'147'483'648ULL;  // 2 GiB
inline constexpr std::int64_t kTrackFreshSecs = 604'799;              // just under 7 days

// The cache folder: "tracks" in the application cache folder, or
// "vantorin-tracks" in the temporary folder when there is none; nullopt (no
// disk cache) when that fallback is not this user's own private folder.
std::optional<std::filesystem::path> track_cache_dir(const AppHandle& app);

// Only ASCII letters, digits, "-" and "_", and not empty: such an id is a
// plain file name and cannot reach outside the cache folder.
bool valid_song_id(std::string_view id);

// A cache file counts when it was modified at most 604,799 whole seconds
// before `now` (and not in the future).
bool is_fresh(std::filesystem::file_time_type modified, std::filesystem::file_time_type now);

// A buffer for the song, or the error text ("invalid song id", "not logged
// in"). A download it starts takes a place among the downloads in flight
// (AppState::downloads), which may cancel one that nobody holds any more.
struct TrackStream {
  std::optional<StreamBuf> buf;
  std::string error;
  explicit operator bool() const { return buf.has_value(); }
};

TrackStream get_track_stream(AppHandle& app, AppState& state, const std::string& song_id);

// Streams the song into `buf`; once complete, writes it to the cache folder
// when there is one (under a temporary name, renamed into place) and trims
// the cache. `keep_going`, when set, is asked as the song arrives; once it
// says no, the download ends, and a song not wholly received is not cached.
void download_track(const NavidromeClient& client, const std::string& song_id, StreamBuf buf,
                    const std::optional<std::filesystem::path>& dir, const std::function<bool()>& keep_going = {});

// Writes the cache file whole or not at all; errors are ignored.
void write_cache_file(const std::filesystem::path& dir, const std::string& song_id,
                      const std::vector<std::uint8_t>& bytes);

// Removes the oldest regular files until the folder holds at most `limit`
// bytes. All errors are swallowed.
void evict_track_cache(const std::filesystem::path& dir, std::uint64_t limit = kTrackCacheLimit);
// The same with the file removal given (true when the file is gone).
void evict_track_cache(const std::filesystem::path& dir, std::uint64_t limit,
                       const std::function<bool(const std::filesystem::path&)>& remove_file);

}  // namespace vt
