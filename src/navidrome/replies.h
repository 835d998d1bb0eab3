#pragma once
// The reply wrappers: the small objects in which the server nests each list
// of a reply (`albumList2` holds its albums under `album`, and so on). Each
// is read only, by `NavidromeClient::call`, and the client operation takes
// its list out. A wrapper reads its one key; everything else in the object
// is skipped. An absent key gives an empty list.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "navidrome/records.h"
#include "navidrome/trimmed_parse.h"

namespace vt::reply {

#define VT_REPLY_READER(Type) static Type deserialize(nlohmann::json&& value);

// getAlbumList2 → albumList2
namespace album_list {
struct List {
  std::vector<Album> album;
  VT_REPLY_READER(List)
};
}  // namespace album_list

// search3 → searchResult3, when only the songs are wanted
struct Result3 {
  std::vector<Song> song;
  VT_REPLY_READER(Result3)
  static KeptMembers kept_members();
};

// getSongsByGenre → songsByGenre
namespace songs_by_genre {
struct List {
  std::vector<Song> song;
  VT_REPLY_READER(List)
  static KeptMembers kept_members();
};
}  // namespace songs_by_genre

// getStarred2 → starred2
struct Starred {
  std::vector<Song> song;
  VT_REPLY_READER(Starred)
};

// getTopSongs → topSongs
struct Top {
  std::vector<Song> song;
  VT_REPLY_READER(Top)
};

// getSimilarSongs2 → similarSongs2
struct Similar {
  std::vector<Song> song;
  VT_REPLY_READER(Similar)
};

// getGenres → genres
namespace genres {
struct List {
  std::vector<Genre> genre;
  VT_REPLY_READER(List)
};
}  // namespace genres

// getMusicFolders → musicFolders
struct Folders {
  std::vector<MusicFolder> musicFolder;
  VT_REPLY_READER(Folders)
};

// getPlaylists → playlists
namespace playlists {
struct List {
  std::vector<Playlist> playlist;
  VT_REPLY_READER(List)
};
}  // namespace playlists

// getArtists → artists: index buckets, each with its artists
struct Index {
  std::vector<Artist> artist;
  VT_REPLY_READER(Index)
};
struct Artists {
  std::vector<Index> index;
  VT_REPLY_READER(Artists)
};

// getLyricsBySongId → lyricsList
namespace lyrics {
struct List {
  std::vector<StructuredLyrics> structuredLyrics;
  VT_REPLY_READER(List)
};
}  // namespace lyrics

// createShare → shares
struct Share {
  std::string url;
  VT_REPLY_READER(Share)
};
struct Shares {
  std::vector<Share> share;
  VT_REPLY_READER(Shares)
};

#undef VT_REPLY_READER

}  // namespace vt::reply
