#pragma once
// The JSON shapes of the replies, field by field in the order and with the
// omissions Navidrome uses for an OpenSubsonic client.
#include <string>
#include <unordered_map>

#include "catalog.h"
#include "store.h"
#include "text.h"

namespace vt::testserver {

inline constexpr const char* kApiVersion = "1.16.1";
inline constexpr const char* kServerVersion = "0.63.2 (vantorin-testserver)";

// What one request sees of the library: the catalogue plus the caller's
// annotations.
struct View {
  const Catalog& catalog;
  const std::unordered_map<std::string, Annotation>& annotations;
  const std::string& user;

  const Annotation* annotation(const std::string& id) const;
};

Json envelope_ok();
Json envelope_error(int code, const std::string& message);

std::string album_cover_id(const Catalog& c, const Album& album);  // empty when none
Json song_json(const View& v, const Song& song);
Json album_json(const View& v, const Album& album, int song_count, int duration);
Json album_json(const View& v, const Album& album);
Json album_with_songs_json(const View& v, const Album& album);
Json artist_json(const View& v, const Artist& artist, int album_count);
Json playlist_json(const View& v, const PlaylistRow& row, bool with_entries);
Json lyrics_json(const Catalog& c, const Song& song, const LyricsPlan& lyrics, bool enhanced);

}  // namespace vt::testserver
