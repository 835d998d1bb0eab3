#pragma once
// The library operations of the server client: each sends exactly one
// request through NavidromeClient::call and gives the records of its reply.
// All of them throw NdError. Texts are sent exactly as given (an empty text
// as an empty value), numbers in decimal, flags as "true" or "false".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "navidrome/client.h"
#include "navidrome/records.h"

namespace vt::nd {

// Folder-scoped listings: `folder` adds musicFolderId as the last pair.
std::vector<Album> album_list(const NavidromeClient& client, const std::string& list_type,
                              std::uint32_t size, std::uint32_t offset, std::optional<std::uint32_t> folder);
std::vector<Song> song_list(const NavidromeClient& client, std::uint32_t size, std::uint32_t offset,
                            std::optional<std::uint32_t> folder);
std::vector<Song> songs_by_genre(const NavidromeClient& client, const std::string& genre, std::uint32_t size,
                                 std::uint32_t offset, std::optional<std::uint32_t> folder);
SearchResult search(const NavidromeClient& client, const std::string& query, std::uint32_t count,
                    std::optional<std::uint32_t> folder);
// The artists of every index bucket, in bucket order.
std::vector<Artist> artists(const NavidromeClient& client, std::optional<std::uint32_t> folder);

// Items and catalogues.
AlbumDetail album(const NavidromeClient& client, const std::string& id);
ArtistDetail artist(const NavidromeClient& client, const std::string& id);
PlaylistDetail playlist(const NavidromeClient& client, const std::string& id);
std::vector<Playlist> playlists(const NavidromeClient& client);
std::vector<Genre> genres(const NavidromeClient& client);
std::vector<MusicFolder> music_folders(const NavidromeClient& client);
std::vector<Song> starred_songs(const NavidromeClient& client);
std::vector<Song> top_songs(const NavidromeClient& client, const std::string& artist, std::uint32_t count);
std::vector<Song> similar_songs(const NavidromeClient& client, const std::string& id, std::uint32_t count);

// Edits.
void set_starred(const NavidromeClient& client, const std::string& id, bool starred);
PlaylistDetail create_playlist(const NavidromeClient& client, const std::string& name);
void add_to_playlist(const NavidromeClient& client, const std::string& playlist_id, const std::string& song_id);
void rename_playlist(const NavidromeClient& client, const std::string& playlist_id,
                     const std::optional<std::string>& name, std::optional<bool> is_public);
void remove_from_playlist(const NavidromeClient& client, const std::string& playlist_id, std::uint32_t index);
void delete_playlist(const NavidromeClient& client, const std::string& id);
void scrobble(const NavidromeClient& client, const std::string& id, bool submission);
// Ratings above 5 are sent as 5.
void set_rating(const NavidromeClient& client, const std::string& id, std::uint8_t rating);
// The address of the first share the server created; Unexpected "no share
// returned" when it lists none.
std::string create_share(const NavidromeClient& client, const std::string& id);

// The server's lyrics blocks of a song.
std::vector<StructuredLyrics> lyrics(const NavidromeClient& client, const std::string& id);

}  // namespace vt::nd
