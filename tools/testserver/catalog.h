#pragma once
// The library the server answers from: folders, artists, albums and songs,
// read-only once built. Per-user data (stars, ratings, plays, playlists)
// lives in the Store instead.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "demo_library.h"
#include "text.h"

namespace vt::testserver {

struct MediaFile {
  std::filesystem::path path;  // absolute
  std::string suffix;
  std::string content_type;
  double duration = 0;  // seconds
  int bitrate_kbps = 0;
  int sample_rate = 0;
  int bit_depth = 0;
  int channels = 0;
  std::int64_t size = 0;
};

struct Image {
  std::filesystem::path path;
  std::string content_type;
  int width = 0;
  int height = 0;
};

struct Song {
  std::string id;
  std::string title;
  std::size_t album = 0;
  std::size_t artist = 0;
  int track = 0;
  int disc = 1;
  int year = 0;
  std::string genre;
  int folder = 0;
  std::size_t media = 0;
  std::string created;
  std::string path;  // the relative path shown to clients
  std::vector<LyricsPlan> lyrics;
  std::string search_text;  // folded title, album and artist
};

struct Album {
  std::string id;
  std::string name;
  std::size_t artist = 0;
  int folder = 0;
  int year = 0;
  std::string genre;
  std::string created;
  std::optional<std::size_t> cover;
  std::vector<std::size_t> songs;
  int duration = 0;
  std::string search_text;
  std::string order_name;  // folded name, for sorting
};

struct Artist {
  std::string id;
  std::string name;
  std::vector<std::size_t> albums;
  std::string search_text;
  std::string order_name;  // folded, leading article removed, for sorting
};

struct Catalog {
  std::vector<FolderPlan> folders;
  std::vector<Artist> artists;
  std::vector<Album> albums;
  std::vector<Song> songs;
  std::vector<MediaFile> media;
  std::vector<Image> images;
  std::optional<std::size_t> album_placeholder;
  std::optional<std::size_t> artist_placeholder;
  std::unordered_map<std::string, std::size_t> song_index;
  std::unordered_map<std::string, std::size_t> album_index;
  std::unordered_map<std::string, std::size_t> artist_index;
  Clock::time_point scanned;

  const Song* song(const std::string& id) const;
  const Album* album(const std::string& id) const;
  const Artist* artist(const std::string& id) const;
  bool has_folder(int id) const;
};

// Articles Navidrome ignores when it sorts and indexes artists.
inline constexpr const char* kIgnoredArticles = "The El La Los Las Le Les Os As O A";

// Sort key of an artist name: a leading ignored article (case-sensitive,
// followed by a space) removed, then folded.
std::string artist_order_name(const std::string& name);

struct SyntheticSize {
  std::size_t songs = 0;
  std::size_t artists = 0;
  std::size_t albums = 0;
};

// The demo library over the generated media (manifest from ensure_media),
// plus `synthetic` extra metadata-only entries that reuse its audio files.
Catalog build_catalog(const std::filesystem::path& media_root, const Json& manifest,
                      const SyntheticSize& synthetic);

}  // namespace vt::testserver
