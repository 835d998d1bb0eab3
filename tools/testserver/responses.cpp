/*
 * Turns catalogue records, playlist rows and lyrics into JSON objects, merging in the caller's
 * stars, ratings and play counts through a View. The album and playlist builders nest the output
 * of song_json, so a song looks the same wherever it appears. Records refer to each other by index
 * into the catalogue's lists, and those indexes are used unchecked. Many fields treat zero or an
 * empty string as "not set" and leave the key out, while others are sent with a fixed placeholder.
 */
#include "responses.h"

namespace vt::testserver {

// Null when the caller has no annotation for the item. The pointer leads into the map the View
// refers to, so it must not outlive that map or an erased entry.
const Annotation* View::annotation(const std::string& id) const {
  auto it = annotations.find(id);
  return it == annotations.end() ? nullptr : &it->second;
}

Json envelope_ok() {
  return Json{{"status", "ok"},
              {"version", kApiVersion},
              {"type", "navidrome"},
              {"serverVersion", kServerVersion},
              {"openSubsonic", true}};
}

// Starts from the successful envelope so that the version fields stay the same in both, then
// overwrites the status.
Json envelope_error(int code, const std::string& message) {
  Json env = envelope_ok();
  env["status"] = "failed";
  env["error"] = Json{{"code", code}, {"message", message}};
  return env;
}

std::string album_cover_id(const Catalog&, const Album& album) {
  return album.cover ? "al-" + album.id : std::string();
}

namespace {

Json id_name(const Artist& a) { return Json{{"id", a.id}, {"name", a.name}}; }

// No genre gives an empty list, not a list holding an object with an empty name.
Json genre_list(const std::string& genre) {
  Json out = Json::array();
  if (!genre.empty()) out.push_back(Json{{"name", genre}});
  return out;
}

}  // namespace

// `song.album`, `song.artist` and `song.media` must be valid positions in the catalogue's lists.
// The album's artist is looked up separately, because it may differ from the song's own.
Json song_json(const View& v, const Song& song) {
  const Catalog& c = v.catalog;
  const Album& album = c.albums[song.album];
  const Artist& artist = c.artists[song.artist];
  const Artist& album_artist = c.artists[album.artist];
  const MediaFile& media = c.media[song.media];
  const Annotation* ann = v.annotation(song.id);

  Json j;
  j["id"] = song.id;
  j["parent"] = album.id;
  j["isDir"] = false;
  j["title"] = song.title;
  j["album"] = album.name;
  j["artist"] = artist.name;
  if (song.track != 0) j["track"] = song.track;
  if (song.year != 0) j["year"] = song.year;
  if (!song.genre.empty()) j["genre"] = song.genre;
  // The album decides whether there is a cover, but the id names the song: song "x1" on an album
  // with a cover gives "mf-x1".
  if (album.cover) j["coverArt"] = "mf-" + song.id;
  j["size"] = media.size;
  j["contentType"] = media.content_type;
  j["suffix"] = media.suffix;
  if (ann != nullptr && ann->starred) j["starred"] = *ann->starred;
  // The cast drops the fraction before the test: 215.9 seconds is sent as 215, and a clip of 0.8
  // seconds becomes 0 and has no duration at all.
  if (static_cast<int>(media.duration) != 0) j["duration"] = static_cast<int>(media.duration);
  if (media.bitrate_kbps != 0) j["bitRate"] = media.bitrate_kbps;
  j["path"] = song.path;
  if (ann != nullptr && ann->play_count != 0) j["playCount"] = ann->play_count;
  if (song.disc != 0) j["discNumber"] = song.disc;
  j["created"] = song.created;
  j["albumId"] = album.id;
  j["artistId"] = artist.id;
  j["type"] = "music";
  if (ann != nullptr && ann->rating != 0) j["userRating"] = ann->rating;
  if (ann != nullptr && ann->played) j["played"] = *ann->played;
  j["bpm"] = 0;
  j["comment"] = "";
  j["sortName"] = "";
  j["mediaType"] = "song";
  j["musicBrainzId"] = "";
  j["isrc"] = Json::array();
  j["genres"] = genre_list(song.genre);
  j["replayGain"] = Json::object();
  j["channelCount"] = media.channels;
  j["samplingRate"] = media.sample_rate;
  j["bitDepth"] = media.bit_depth;
  j["moods"] = Json::array();
  j["artists"] = Json::array({id_name(artist)});
  j["displayArtist"] = artist.name;
  j["albumArtists"] = Json::array({id_name(album_artist)});
  j["displayAlbumArtist"] = album_artist.name;
  j["contributors"] = Json::array();
  j["displayComposer"] = "";
  j["explicitStatus"] = "";
  j["groupings"] = Json::array();
  j["works"] = Json::array();
  j["movements"] = Json::array();
  return j;
}

// Count and duration come from the caller, so they can differ from the album's own totals; the
// overload below passes those totals.
Json album_json(const View& v, const Album& album, int song_count, int duration) {
  const Catalog& c = v.catalog;
  const Artist& artist = c.artists[album.artist];
  const Annotation* ann = v.annotation(album.id);
  Json j;
  j["id"] = album.id;
  j["name"] = album.name;
  j["artist"] = artist.name;
  j["artistId"] = artist.id;
  if (album.cover) j["coverArt"] = album_cover_id(c, album);
  j["songCount"] = song_count;
  j["duration"] = duration;
  if (ann != nullptr && ann->play_count != 0) j["playCount"] = ann->play_count;
  j["created"] = album.created;
  if (ann != nullptr && ann->starred) j["starred"] = *ann->starred;
  if (album.year != 0) j["year"] = album.year;
  if (!album.genre.empty()) j["genre"] = album.genre;
  if (ann != nullptr && ann->played) j["played"] = *ann->played;
  // Sent even when there is no rating, as 0, whereas song_json and artist_json leave the key out.
  j["userRating"] = ann != nullptr ? ann->rating : 0;
  j["genres"] = genre_list(album.genre);
  j["musicBrainzId"] = "";
  j["isCompilation"] = false;
  j["sortName"] = "";
  j["discTitles"] = Json::array();
  j["originalReleaseDate"] = Json::object();
  // The key stays in either case: year 1999 gives an object with that year, year 0 an empty
  // object.
  j["releaseDate"] = album.year != 0 ? Json{{"year", album.year}} : Json::object();
  j["releaseTypes"] = Json::array({"album"});
  j["recordLabels"] = Json::array();
  j["moods"] = Json::array();
  j["artists"] = Json::array({id_name(artist)});
  j["displayArtist"] = artist.name;
  j["explicitStatus"] = "";
  j["version"] = "";
  return j;
}

Json album_json(const View& v, const Album& album) {
  return album_json(v, album, static_cast<int>(album.songs.size()), album.duration);
}

// An album without songs has no "song" key at all, rather than an empty list.
Json album_with_songs_json(const View& v, const Album& album) {
  Json j = album_json(v, album);
  if (!album.songs.empty()) {
    Json songs = Json::array();
    for (auto i : album.songs) songs.push_back(song_json(v, v.catalog.songs[i]));
    j["song"] = std::move(songs);
  }
  return j;
}

Json artist_json(const View& v, const Artist& artist, int album_count) {
  const Annotation* ann = v.annotation(artist.id);
  Json j;
  j["id"] = artist.id;
  j["name"] = artist.name;
  j["coverArt"] = "ar-" + artist.id;
  j["albumCount"] = album_count;
  if (ann != nullptr && ann->starred) j["starred"] = *ann->starred;
  if (ann != nullptr && ann->rating != 0) j["userRating"] = ann->rating;
  j["musicBrainzId"] = "";
  j["sortName"] = "";
  j["roles"] = Json::array({"albumartist", "artist"});
  return j;
}

// Song ids that the catalogue doesn't know are skipped, and count, duration and entries all come
// from the songs that were found: three stored ids with one unknown give a songCount of 2.
Json playlist_json(const View& v, const PlaylistRow& row, bool with_entries) {
  const Catalog& c = v.catalog;
  std::vector<const Song*> songs;
  // Summed with fractions and cut once at the end: 200.6 and 180.7 seconds make 381, where cutting
  // each song first would make 380.
  double total = 0;
  for (const auto& id : row.songs) {
    if (const Song* s = c.song(id)) {
      songs.push_back(s);
      total += c.media[s->media].duration;
    }
  }
  Json j;
  j["id"] = row.id;
  j["name"] = row.name;
  if (!row.comment.empty()) j["comment"] = row.comment;
  j["songCount"] = static_cast<int>(songs.size());
  j["duration"] = static_cast<int>(total);
  if (row.is_public) j["public"] = true;
  j["owner"] = row.owner;
  j["created"] = row.created;
  j["changed"] = row.changed;
  j["coverArt"] = "pl-" + row.id;
  // Only the owner may edit, so a public playlist is marked read-only for everyone else.
  j["readonly"] = row.owner != v.user;
  if (with_entries && !songs.empty()) {
    Json entries = Json::array();
    for (const Song* s : songs) entries.push_back(song_json(v, *s));
    j["entry"] = std::move(entries);
  }
  return j;
}

// `enhanced` adds only the "kind" key; the lines are the same either way. A plan without a
// language is sent as "xxx".
Json lyrics_json(const Catalog& c, const Song& song, const LyricsPlan& lyrics, bool enhanced) {
  Json j;
  j["displayArtist"] = c.artists[song.artist].name;
  j["displayTitle"] = song.title;
  if (enhanced) j["kind"] = "main";
  j["lang"] = lyrics.lang.empty() ? "xxx" : lyrics.lang;
  Json lines = Json::array();
  for (const auto& line : lyrics.lines) {
    Json l;
    // Tests whether a start time is present, not its value, so a line that starts at 0 ms keeps
    // its "start".
    if (line.start_ms) l["start"] = *line.start_ms;
    l["value"] = line.value;
    lines.push_back(std::move(l));
  }
  j["line"] = std::move(lines);
  if (lyrics.offset_ms != 0) j["offset"] = lyrics.offset_ms;
  j["synced"] = lyrics.synced;
  return j;
}

}  // namespace vt::testserver
