/*
 * Maps library calls onto Subsonic endpoints: each function builds the query pairs, names the
 * endpoint and the reply member to read, and passes them to the client. Listings and lookups go
 * through call with a record type and often unwrap a single list from it, while edits without a
 * result use call_value and drop what it gives. An edit's failure therefore shows only as an
 * exception. No state is held here, so paging and the order of edits are up to the caller.
 */
#include "navidrome/library_ops.h"

#include <algorithm>
#include <utility>

#include "navidrome/replies.h"

namespace vt::nd {

namespace {

// Needed because std::to_string on a bool would give 1 or 0 instead of the words sent here.
const char* flag(bool value) { return value ? "true" : "false"; }

// Without a folder the key is left out altogether; folder 0 is still a value and goes out as "0".
void add_folder(QueryPairs& pairs, std::optional<std::uint32_t> folder) {
  if (folder) pairs.emplace_back("musicFolderId", std::to_string(*folder));
}

}  // namespace

std::vector<Album> album_list(const NavidromeClient& client, const std::string& list_type,
                              std::uint32_t size, std::uint32_t offset, std::optional<std::uint32_t> folder) {
  QueryPairs pairs{{"type", list_type}, {"size", std::to_string(size)}, {"offset", std::to_string(offset)}};
  add_folder(pairs, folder);
  return client.call<reply::album_list::List>("getAlbumList2", pairs, "albumList2").album;
}

// Pages through songs by way of the search endpoint, with the artist and album counts at zero so
// that only songs are asked for. Size 50 with offset 100 asks for the third page of 50.
std::vector<Song> song_list(const NavidromeClient& client, std::uint32_t size, std::uint32_t offset,
                            std::optional<std::uint32_t> folder) {
  QueryPairs pairs{{"query", ""},
                   {"songCount", std::to_string(size)},
                   {"songOffset", std::to_string(offset)},
                   {"artistCount", "0"},
                   {"albumCount", "0"}};
  add_folder(pairs, folder);
  return client.call<reply::Result3>("search3", pairs, "searchResult3").song;
}

std::vector<Song> songs_by_genre(const NavidromeClient& client, const std::string& genre, std::uint32_t size,
                                 std::uint32_t offset, std::optional<std::uint32_t> folder) {
  QueryPairs pairs{{"genre", genre}, {"count", std::to_string(size)}, {"offset", std::to_string(offset)}};
  add_folder(pairs, folder);
  return client.call<reply::songs_by_genre::List>("getSongsByGenre", pairs, "songsByGenre").song;
}

// The count applies to songs, albums and artists separately, so a count of 20 can bring up to 60
// records.
SearchResult search(const NavidromeClient& client, const std::string& query, std::uint32_t count,
                    std::optional<std::uint32_t> folder) {
  auto n = std::to_string(count);
  QueryPairs pairs{{"query", query}, {"songCount", n}, {"albumCount", n}, {"artistCount", n}};
  add_folder(pairs, folder);
  return client.call<SearchResult>("search3", pairs, "searchResult3");
}

std::vector<Artist> artists(const NavidromeClient& client, std::optional<std::uint32_t> folder) {
  QueryPairs pairs;
  add_folder(pairs, folder);
  auto reply = client.call<reply::Artists>("getArtists", pairs, "artists");
  // Counting first lets the result be allocated once: buckets of 2 and 3 artists reserve 5 places.
  std::size_t total = 0;
  for (const auto& bucket : reply.index) total += bucket.artist.size();
  std::vector<Artist> out;
  out.reserve(total);
  // The loop variable must stay non-const, or the moves below would turn into copies.
  for (auto& bucket : reply.index) {
    std::move(bucket.artist.begin(), bucket.artist.end(), std::back_inserter(out));
  }
  return out;
}

AlbumDetail album(const NavidromeClient& client, const std::string& id) {
  return client.call<AlbumDetail>("getAlbum", {{"id", id}}, "album");
}

ArtistDetail artist(const NavidromeClient& client, const std::string& id) {
  return client.call<ArtistDetail>("getArtist", {{"id", id}}, "artist");
}

PlaylistDetail playlist(const NavidromeClient& client, const std::string& id) {
  return client.call<PlaylistDetail>("getPlaylist", {{"id", id}}, "playlist");
}

std::vector<Playlist> playlists(const NavidromeClient& client) {
  return client.call<reply::playlists::List>("getPlaylists", {}, "playlists").playlist;
}

std::vector<Genre> genres(const NavidromeClient& client) {
  return client.call<reply::genres::List>("getGenres", {}, "genres").genre;
}

std::vector<MusicFolder> music_folders(const NavidromeClient& client) {
  return client.call<reply::Folders>("getMusicFolders", {}, "musicFolders").musicFolder;
}

// Keeps only the songs of the reply; starred albums and artists are not passed on.
std::vector<Song> starred_songs(const NavidromeClient& client) {
  return client.call<reply::Starred>("getStarred2", {}, "starred2").song;
}

std::vector<Song> top_songs(const NavidromeClient& client, const std::string& artist, std::uint32_t count) {
  return client.call<reply::Top>("getTopSongs", {{"artist", artist}, {"count", std::to_string(count)}}, "topSongs")
      .song;
}

std::vector<Song> similar_songs(const NavidromeClient& client, const std::string& id, std::uint32_t count) {
  return client
      .call<reply::Similar>("getSimilarSongs2", {{"id", id}, {"count", std::to_string(count)}}, "similarSongs2")
      .song;
}

// The state is carried by the choice of endpoint, not by a parameter.
void set_starred(const NavidromeClient& client, const std::string& id, bool starred) {
  client.call_value(starred ? "star" : "unstar", {{"id", id}}, "");
}

PlaylistDetail create_playlist(const NavidromeClient& client, const std::string& name) {
  return client.call<PlaylistDetail>("createPlaylist", {{"name", name}}, "playlist");
}

void add_to_playlist(const NavidromeClient& client, const std::string& playlist_id, const std::string& song_id) {
  client.call_value("updatePlaylist", {{"playlistId", playlist_id}, {"songIdToAdd", song_id}}, "");
}

// Changes only what is given: an empty optional leaves its key out, whereas false for is_public is
// sent explicitly. With neither given, the request still goes out with the playlist id alone.
void rename_playlist(const NavidromeClient& client, const std::string& playlist_id,
                     const std::optional<std::string>& name, std::optional<bool> is_public) {
  QueryPairs pairs{{"playlistId", playlist_id}};
  if (name) pairs.emplace_back("name", *name);
  if (is_public) pairs.emplace_back("public", flag(*is_public));
  client.call_value("updatePlaylist", pairs, "");
}

// The index is a position in the playlist, not a song id. Positions after a removed entry move
// down, so several removals should run from the highest index to the lowest: to drop 1 and 3,
// remove 3 first.
void remove_from_playlist(const NavidromeClient& client, const std::string& playlist_id, std::uint32_t index) {
  client.call_value("updatePlaylist", {{"playlistId", playlist_id}, {"songIndexToRemove", std::to_string(index)}},
                    "");
}

void delete_playlist(const NavidromeClient& client, const std::string& id) {
  client.call_value("deletePlaylist", {{"id", id}}, "");
}

// With submission false the server takes the song as now playing rather than as a finished play.
void scrobble(const NavidromeClient& client, const std::string& id, bool submission) {
  client.call_value("scrobble", {{"id", id}, {"submission", flag(submission)}}, "");
}

void set_rating(const NavidromeClient& client, const std::string& id, std::uint8_t rating) {
  // The explicit unsigned gives both arguments one type, which std::min requires. A rating of 7
  // becomes 5, and 0 passes unchanged.
  auto clamped = std::min<unsigned>(rating, 5);
  client.call_value("setRating", {{"id", id}, {"rating", std::to_string(clamped)}}, "");
}

std::string create_share(const NavidromeClient& client, const std::string& id) {
  auto shares = client.call<reply::Shares>("createShare", {{"id", id}}, "shares");
  // The check must come before front(), which is undefined on an empty vector. The request has
  // already been sent by then.
  if (shares.share.empty()) throw NdError::unexpected("no share returned");
  return std::move(shares.share.front().url);
}

std::vector<StructuredLyrics> lyrics(const NavidromeClient& client, const std::string& id) {
  return client.call<reply::lyrics::List>("getLyricsBySongId", {{"id", id}}, "lyricsList").structuredLyrics;
}

}  // namespace vt::nd
