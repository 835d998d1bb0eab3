#pragma once
// The bodies of the library commands. Each copies the current server client
// out of the shared state (NotLoggedIn before the first sign-in), sends its
// requests on that copy, and gives the result as compact JSON text. Server
// client failures are thrown as NdError, whose text is the command's error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "lyrics/lookup.h"
#include "navidrome/records.h"

namespace vt {

using FolderChoice = std::optional<std::vector<std::uint32_t>>;

// Folder-scoped listings and search: one request per chosen folder (or one
// without a folder), one after another; the first failure ends the command.
std::string nd_get_albums(AppState& state, const std::string& list_type, std::uint32_t offset, std::uint32_t size,
                          const FolderChoice& folders);
std::string nd_get_songs(AppState& state, std::uint32_t offset, std::uint32_t size, const FolderChoice& folders);
std::string nd_get_songs_by_genre(AppState& state, const std::string& genre, std::uint32_t offset,
                                  std::uint32_t size, const FolderChoice& folders);
std::string nd_search(AppState& state, const std::string& query, std::uint32_t count, const FolderChoice& folders);
std::string nd_get_artists(AppState& state, const FolderChoice& folders);

// Merging of search replies: repeated ids removed per list (first one
// stays), then each list cut to `count`.
SearchResult merge_search(std::vector<SearchResult> replies, std::uint32_t count);

// Items and catalogues.
std::string nd_get_album(AppState& state, const std::string& id);
std::string nd_get_artist(AppState& state, const std::string& id);
std::string nd_get_playlist(AppState& state, const std::string& id);
std::string nd_get_playlists(AppState& state);
std::string nd_get_genres(AppState& state);
std::string nd_get_music_folders(AppState& state);
std::string nd_get_starred(AppState& state);
std::string nd_get_top_songs(AppState& state, const std::string& artist, std::uint32_t count);
std::string nd_get_similar(AppState& state, const std::string& id, std::uint32_t count);

// Edits; those without a result answer null.
void nd_set_starred(AppState& state, const std::string& id, bool starred);
std::string nd_create_playlist(AppState& state, const std::string& name);
void nd_add_to_playlist(AppState& state, const std::string& playlist_id, const std::string& song_id);
void nd_update_playlist(AppState& state, const std::string& playlist_id, const std::optional<std::string>& name,
                        std::optional<bool> is_public);
void nd_remove_from_playlist(AppState& state, const std::string& playlist_id, std::uint32_t index);
void nd_delete_playlist(AppState& state, const std::string& id);
void nd_scrobble(AppState& state, const std::string& id, bool submission);
void nd_set_rating(AppState& state, const std::string& id, std::uint8_t rating);
// The share address as a JSON string.
std::string nd_create_share(AppState& state, const std::string& id);

// Lyrics: the server's blocks when it has any, else the public services',
// else an empty list. Fails only when nobody is signed in.
struct LyricsQuery {
  std::string song_id;
  std::string artist;
  std::string title;
  std::string album;
  std::optional<std::uint32_t> duration;
};
std::string nd_get_lyrics(AppState& state, const LyricsQuery& query,
                          const LyricsServices& services = default_lyrics_services());

}  // namespace vt
