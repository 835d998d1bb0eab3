/*
 * Answers library requests by taking a client from the app state, calling the matching nd
 * operation and turning its result into JSON text. Listings that accept a folder choice ask the
 * server once per folder and join the replies in folder order; search also drops repeated ids.
 * Operations that only change something on the server return nothing. Exceptions pass through to
 * the caller, except that a lyrics request treats an NdError as a reason to try the public
 * services.
 */
#include "lib/library_commands.h"

#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lib/artist_order.h"
#include "navidrome/json_text.h"
#include "navidrome/current_client.h"
#include "navidrome/library_ops.h"

namespace vt {

namespace {

// While nothing has been gathered, the part's whole buffer is taken over; after that its items are
// moved over one by one. Either way the order is kept and the part must not be read afterwards.
template <typename T>
void append(std::vector<T>& into, std::vector<T>&& part) {
  if (into.empty()) {
    into = std::move(part);
  } else {
    into.insert(into.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
}

// Runs `fetch(folder)` for every entry of the folder set in order, one at a
// time, appending the items; a failure propagates and drops what was
// gathered.
template <typename T, typename Fetch>
std::vector<T> over_folders(const FolderChoice& folders, Fetch&& fetch) {
  // T appears in no parameter that could reveal it, so callers name it, as in over_folders<Album>.
  std::vector<T> all;
  for (auto folder : folder_set(folders)) append(all, fetch(folder));
  return all;
}

// Keeps the first item of each id and the order of the rest: ids a, b, a become a, b. The set
// holds its own copy of the id, so moving the item away does not disturb later checks.
template <typename T>
void remove_repeated_ids(std::vector<T>& items) {
  std::unordered_set<std::string> seen;
  seen.reserve(items.size());
  std::vector<T> kept;
  kept.reserve(items.size());
  for (auto& item : items) {
    if (seen.insert(item.id).second) kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

// Only ever shortens the list, and a count of 0 empties it. T still needs a default constructor,
// because resize could also grow.
template <typename T>
void cut(std::vector<T>& items, std::uint32_t count) {
  if (items.size() > count) items.resize(count);
}

}  // namespace

std::string nd_get_albums(AppState& state, const std::string& list_type, std::uint32_t offset, std::uint32_t size,
                          const FolderChoice& folders) {
  auto c = client(state);
  // With a size of 50 and two folders answering 30 and 40 albums, 70 are gathered and the cut
  // leaves the first folder's 30 and 20 of the second's.
  auto albums = over_folders<Album>(
      folders, [&](std::optional<std::uint32_t> folder) { return nd::album_list(c, list_type, size, offset, folder); });
  // Every folder was asked for the same page: the later folders fill only
  // the room the earlier ones left.
  cut(albums, size);
  return to_json_text(albums);
}

// Unlike the album list, the joined list is not cut to size: two folders answering 50 songs each
// give 100.
std::string nd_get_songs(AppState& state, std::uint32_t offset, std::uint32_t size, const FolderChoice& folders) {
  auto c = client(state);
  return to_json_text(over_folders<Song>(
      folders, [&](std::optional<std::uint32_t> folder) { return nd::song_list(c, size, offset, folder); }));
}

std::string nd_get_songs_by_genre(AppState& state, const std::string& genre, std::uint32_t offset,
                                  std::uint32_t size, const FolderChoice& folders) {
  auto c = client(state);
  return to_json_text(over_folders<Song>(folders, [&](std::optional<std::uint32_t> folder) {
    return nd::songs_by_genre(c, genre, size, offset, folder);
  }));
}

// Takes the replies by value so that their lists can be moved out. Repeats are removed before the
// cut, or they would use up room: with a count of 3, ids a, b and b, c join to a, b, b, c and end
// as a, b, c, while cutting first would leave only a, b. The count applies to artists, albums and
// songs separately.
SearchResult merge_search(std::vector<SearchResult> replies, std::uint32_t count) {
  SearchResult merged;
  for (auto& reply : replies) {
    append(merged.artist, std::move(reply.artist));
    append(merged.album, std::move(reply.album));
    append(merged.song, std::move(reply.song));
  }
  remove_repeated_ids(merged.artist);
  remove_repeated_ids(merged.album);
  remove_repeated_ids(merged.song);
  cut(merged.artist, count);
  cut(merged.album, count);
  cut(merged.song, count);
  return merged;
}

std::string nd_search(AppState& state, const std::string& query, std::uint32_t count, const FolderChoice& folders) {
  auto c = client(state);
  std::vector<SearchResult> replies;
  // Each folder is asked for the full count, since how many hits are repeats is known only once
  // all the replies are in.
  for (auto folder : folder_set(folders)) replies.push_back(nd::search(c, query, count, folder));
  return to_json_text(merge_search(std::move(replies), count));
}

std::string nd_get_artists(AppState& state, const FolderChoice& folders) {
  auto c = client(state);
  auto all = over_folders<Artist>(folders, [&](std::optional<std::uint32_t> folder) { return nd::artists(c, folder); });
  // Sorting waits until all folders are joined; otherwise the list would be one run of artists
  // after another, folder by folder.
  sort_artists(all);
  return to_json_text(all);
}

std::string nd_get_album(AppState& state, const std::string& id) { return to_json_text(nd::album(client(state), id)); }

std::string nd_get_artist(AppState& state, const std::string& id) {
  return to_json_text(nd::artist(client(state), id));
}

std::string nd_get_playlist(AppState& state, const std::string& id) {
  return to_json_text(nd::playlist(client(state), id));
}

std::string nd_get_playlists(AppState& state) { return to_json_text(nd::playlists(client(state))); }

std::string nd_get_genres(AppState& state) { return to_json_text(nd::genres(client(state))); }

std::string nd_get_music_folders(AppState& state) { return to_json_text(nd::music_folders(client(state))); }

std::string nd_get_starred(AppState& state) { return to_json_text(nd::starred_songs(client(state))); }

std::string nd_get_top_songs(AppState& state, const std::string& artist, std::uint32_t count) {
  return to_json_text(nd::top_songs(client(state), artist, count));
}

std::string nd_get_similar(AppState& state, const std::string& id, std::uint32_t count) {
  return to_json_text(nd::similar_songs(client(state), id, count));
}

void nd_set_starred(AppState& state, const std::string& id, bool starred) {
  nd::set_starred(client(state), id, starred);
}

std::string nd_create_playlist(AppState& state, const std::string& name) {
  return to_json_text(nd::create_playlist(client(state), name));
}

void nd_add_to_playlist(AppState& state, const std::string& playlist_id, const std::string& song_id) {
  nd::add_to_playlist(client(state), playlist_id, song_id);
}

// An absent name or visibility is handed on as absent, not replaced by a default here.
void nd_update_playlist(AppState& state, const std::string& playlist_id, const std::optional<std::string>& name,
                        std::optional<bool> is_public) {
  nd::rename_playlist(client(state), playlist_id, name, is_public);
}

// The entry is named by its position and not by a song id, so the index must fit the playlist's
// current order on the server.
void nd_remove_from_playlist(AppState& state, const std::string& playlist_id, std::uint32_t index) {
  nd::remove_from_playlist(client(state), playlist_id, index);
}

void nd_delete_playlist(AppState& state, const std::string& id) { nd::delete_playlist(client(state), id); }

void nd_scrobble(AppState& state, const std::string& id, bool submission) {
  nd::scrobble(client(state), id, submission);
}

void nd_set_rating(AppState& state, const std::string& id, std::uint8_t rating) {
  nd::set_rating(client(state), id, rating);
}

std::string nd_create_share(AppState& state, const std::string& id) {
  std::string out;
  // The share result is a bare string, so it is written as a JSON string to keep the answer valid
  // JSON like the others.
  write_json_string(out, nd::create_share(client(state), id));
  return out;
}

std::string nd_get_lyrics(AppState& state, const LyricsQuery& query, const LyricsServices& services) {
  // Stands outside the try block, so a failure to get a client reaches the caller and does not
  // lead to the public services.
  auto c = client(state);
  try {
    auto blocks = nd::lyrics(c, query.song_id);
    // An empty list from the server counts as no lyrics and falls through to the public services,
    // just as an NdError does.
    if (!blocks.empty()) return to_json_text(blocks);
  } catch (const NdError&) {
    // The server's failure only means the public services are asked.
  }
  auto found = fetch_lrclib(query.artist, query.title, query.album, query.duration, services);
  // Finding nothing gives an empty JSON array, so the caller gets a list of blocks in both cases.
  return found ? to_json_text(*found) : std::string("[]");
}

}  // namespace vt
