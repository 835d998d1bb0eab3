// Discovery, lyrics, cover art and streams.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "api_context.h"
#include "paced_body.h"

namespace vt::testserver {

namespace fs = std::filesystem;

namespace {

// Narrows to float first, then prints at most six significant digits without trailing zeros:
// 215.34567 becomes 215.346 and 180.0 becomes 180. Values of a million and up switch to exponent
// form.
std::string go_float(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%G", static_cast<double>(static_cast<float>(v)));
  return buf;
}

}  // namespace

// ---- discovery ----------------------------------------------------------

void Api::get_top_songs(Ctx& ctx) {
  std::string artist = ctx.require("artist");
  // A negative count becomes 0, so the later cast to size_t cannot wrap to a huge limit.
  int count = std::max(0, ctx.int_or("count", 50));
  const View& v = ctx.view();
  // Artists are matched by folded name, not by id. A name that matches nothing gives an empty
  // topSongs payload, not an error.
  std::string wanted = fold(artist);
  std::vector<const Song*> songs;
  for (const auto& s : catalog_.songs) {
    if (fold(catalog_.artists[s.artist].name) == wanted) songs.push_back(&s);
  }
  // A song this user has no annotation for counts as zero plays, so it stays in the list behind
  // the played ones.
  auto plays = [&](const Song* s) {
    const Annotation* a = v.annotation(s->id);
    return a != nullptr ? a->play_count : 0;
  };
  // The sort is stable, so equal play counts keep catalog order: A, B and C with 0, 3 and 0 plays
  // come out as B, A, C.
  std::stable_sort(songs.begin(), songs.end(),
                   [&](const Song* a, const Song* b) { return plays(a) > plays(b); });
  Json list = Json::array();
  for (const Song* s : songs) {
    if (list.size() >= static_cast<std::size_t>(count)) break;
    list.push_back(song_json(v, *s));
  }
  Json payload = Json::object();
  if (!list.empty()) payload["song"] = std::move(list);
  ctx.ok("topSongs", std::move(payload));
}

// The id may name a song, an album or an artist, tried in that order, and likeness means an equal
// genre only. A song seed leaves out itself and an artist seed leaves out all of that artist's
// songs. An album seed leaves out nothing, so its own songs can come back.
void Api::get_similar_songs2(Ctx& ctx) {
  std::string id = ctx.require("id");
  int count = std::max(0, ctx.int_or("count", 50));
  std::string genre;
  std::string exclude;
  // Optional because index 0 is a valid artist and cannot stand for "none".
  std::optional<std::size_t> exclude_artist;
  if (const Song* s = catalog_.song(id)) {
    genre = s->genre;
    exclude = s->id;
  } else if (const Album* a = catalog_.album(id)) {
    genre = a->genre;
  } else if (const Artist* ar = catalog_.artist(id)) {
    exclude_artist = catalog_.artist_index.at(ar->id);
    // An artist is given the genre of its first album. Without albums the genre stays empty, and
    // songs that have a genre all go to the last group.
    if (!ar->albums.empty()) genre = catalog_.albums[ar->albums.front()].genre;
  } else {
    throw ApiError{70, "data not found"};
  }
  // Same genre first (other artists before the seed's own), then the rest.
  std::vector<const Song*> first;
  std::vector<const Song*> second;
  std::vector<const Song*> rest;
  // Null for album and artist seeds, so the second group stays empty for them.
  const Song* seed = catalog_.song(id);
  for (const auto& s : catalog_.songs) {
    if (s.id == exclude || (exclude_artist && s.artist == *exclude_artist)) continue;
    if (s.genre == genre) {
      (seed != nullptr && s.artist == seed->artist ? second : first).push_back(&s);
    } else {
      rest.push_back(&s);
    }
    // Stopping early is correct only for the first group: once it fills the count, the other two
    // cannot contribute. A full second or third group must not end the scan, because a later song
    // may still belong in front of them.
    if (first.size() >= static_cast<std::size_t>(count)) break;
  }
  Json list = Json::array();
  // Groups are used up in order. With count 5 and groups of 2, 1 and 10 songs, the answer takes 2,
  // 1 and 2. The break leaves only the inner loop, and the check then ends each remaining group at
  // once.
  for (auto* group : {&first, &second, &rest}) {
    for (const Song* s : *group) {
      if (list.size() >= static_cast<std::size_t>(count)) break;
      list.push_back(song_json(ctx.view(), *s));
    }
  }
  Json payload = Json::object();
  if (!list.empty()) payload["song"] = std::move(list);
  ctx.ok("similarSongs2", std::move(payload));
}

// ---- lyrics -------------------------------------------------------------

void Api::get_lyrics_by_song_id(Ctx& ctx) {
  std::string id = ctx.require("id");
  const Song* song = catalog_.song(id);
  if (song == nullptr) throw ApiError{70, "data not found"};
  bool enhanced = ctx.bool_or("enhanced", false);
  Json list = Json::array();
  // One entry per lyrics version of the song. A known song without lyrics gets an empty
  // lyricsList, while an unknown id is error 70.
  for (const auto& l : song->lyrics) list.push_back(lyrics_json(catalog_, *song, l, enhanced));
  Json payload = Json::object();
  if (!list.empty()) payload["structuredLyrics"] = std::move(list);
  ctx.ok("lyricsList", std::move(payload));
}

// Looks up by folded artist and title instead of id, and the first match in catalog order wins.
// Only the first lyrics version is used, flattened to plain text without its timing.
void Api::get_lyrics(Ctx& ctx) {
  std::string artist = fold(ctx.get("artist").value_or(""));
  std::string title = fold(ctx.get("title").value_or(""));
  for (const auto& s : catalog_.songs) {
    // Skipped before the name check, so a song without lyrics cannot hide a later one with the
    // same artist and title.
    if (s.lyrics.empty()) continue;
    if (fold(catalog_.artists[s.artist].name) != artist || fold(s.title) != title) continue;
    const LyricsPlan& l = s.lyrics.front();
    std::string text;
    for (const auto& line : l.lines) {
      if (!text.empty()) text += "\n";
      text += line.value;
    }
    ctx.ok("lyrics", Json{{"artist", catalog_.artists[s.artist].name}, {"title", s.title}, {"value", text}});
    return;
  }
  // No match is a successful answer with an empty value, unlike the lookup by id.
  ctx.ok("lyrics", Json{{"value", ""}});
}

// ---- media --------------------------------------------------------------

void Api::get_cover_art(Ctx& ctx) {
  // The id is optional here: an empty one leads to the album placeholder, not to an error.
  std::string id = ctx.get("id").value_or("");
  int size = std::max(0, ctx.int_or("size", 0));
  bool square = ctx.bool_or("square", false);
  CoverImage img = covers_.get(id, size, square);
  if (img.kind == CoverImage::Kind::NotFound) throw ApiError{70, "Artwork not found"};
  std::error_code ec;
  // The error_code overload turns a file that has vanished from disk into error 70 instead of an
  // exception. The size also feeds the ETag below.
  auto bytes = static_cast<std::uint64_t>(fs::file_size(img.file, ec));
  if (ec) throw ApiError{70, "Artwork not found"};
  if (img.kind == CoverImage::Kind::Placeholder) {
    // Keeps clients from storing the placeholder in place of a real cover.
    ctx.res.set_header("Cache-Control", "no-store");
  } else {
    auto mtime = fs::last_write_time(img.file, ec);
    // The tag changes with path, size or modification time. Resized covers have their own file
    // names, so each size and shape gets its own tag without reading the image.
    std::string hash = md5_hex(img.file.string() + ":" + std::to_string(bytes) + ":" +
                               std::to_string(mtime.time_since_epoch().count()));
    std::string etag = "\"";
    etag.append(hash, 0, 16);
    etag += '"';
    ctx.res.set_header("ETag", etag);
    ctx.res.set_header("Last-Modified", http_date(catalog_.scanned));
    ctx.res.set_header("Cache-Control", "public, no-cache");
    // The caching headers are set before this check so that the 304 carries them too.
    if (ctx.req.get_header_value("If-None-Match") == etag) {
      ctx.res.status = 304;
      return;
    }
  }
  ctx.res.set_content(read_file(img.file), img.content_type);
}

void Api::stream(Ctx& ctx) {
  std::string id = ctx.require("id");
  const Song* song = catalog_.song(id);
  if (song == nullptr) throw ApiError{70, "data not found"};
  std::error_code gone;
  // The file is looked for on each request, so creating or deleting it switches streaming while
  // the server runs.
  if (!settings_.refuse_streams_while.empty() && fs::exists(settings_.refuse_streams_while, gone)) {
    throw ApiError{0, "streaming is switched off"};
  }
  const MediaFile& media = catalog_.media[song->media];
  // A configured stream_body replaces the bytes of every song, while duration and content type
  // still come from the song's own media entry.
  const fs::path& body = settings_.stream_body.empty() ? media.path : settings_.stream_body;
  std::error_code ec;
  auto length = static_cast<std::size_t>(fs::file_size(body, ec));
  if (ec) throw ApiError{70, "data not found"};
  ctx.res.set_header("Accept-Ranges", "bytes");
  ctx.res.set_header("Last-Modified", http_date(catalog_.scanned));
  ctx.res.set_header("X-Content-Duration", go_float(media.duration));
  ctx.res.set_header("X-Content-Type-Options", "nosniff");
  // Ranges are answered here rather than by the HTTP library, which mangles
  // a range that starts past the end of the file instead of refusing it.
  // One range gives 206; several are ignored (the whole file, 200), which
  // RFC 9110 allows.
  auto& ranges = const_cast<httplib::Request&>(ctx.req).ranges;
  // These defaults mean the whole file, and they stand when there is no range or more than one.
  std::size_t begin = 0;
  std::size_t count = length;
  if (ranges.size() == 1) {
    auto [first, last] = ranges.front();
    bool satisfiable = true;
    // A negative first marks a suffix range, with last holding the number of bytes wanted from the
    // end. For 2000 bytes, "bytes=-500" gives begin 1500 and count 500, and a longer tail is
    // clamped to the whole file.
    if (first < 0) {
      satisfiable = last > 0 && length > 0;
      auto tail = std::min(static_cast<std::size_t>(std::max<decltype(last)>(last, 0)), length);
      begin = length - tail;
      count = tail;
    } else {
      auto from = static_cast<std::size_t>(first);
      // The start must lie inside the file, which also refuses every range on an empty file. The
      // length - 1 below may wrap in that case, but its result is then not used.
      satisfiable = from < length;
      std::size_t to = last < 0 || static_cast<std::size_t>(last) >= length
                           ? length - 1
                           : static_cast<std::size_t>(last);
      // An end before the start is refused too. An open or too large end was clamped above:
      // "bytes=1000-5000" of 2000 bytes ends at 1999, giving a count of 1000.
      satisfiable = satisfiable && to >= from;
      begin = from;
      count = satisfiable ? to - from + 1 : 0;
    }
    if (!satisfiable) {
      // The parsed range must be gone before the library writes this response, or it would apply
      // it to the error text.
      ranges.clear();
      ctx.res.status = 416;
      ctx.res.set_header("Content-Range", "bytes */" + std::to_string(length));
      ctx.res.set_content("invalid range: failed to overlap", "text/plain; charset=utf-8");
      return;
    }
    ctx.res.status = 206;
    // The end in this header is inclusive, hence the - 1: begin 1500 and count 500 give "bytes
    // 1500-1999/2000".
    ctx.res.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" +
                                            std::to_string(begin + count - 1) + "/" +
                                            std::to_string(length));
  }
  // begin and count already describe the slice, so the library must not cut it a second time.
  ranges.clear();
  // A copy, so the stop chosen for this song does not leak into other requests. The cut is looked
  // up last and wins when the id is in both maps.
  BodyPacing pacing = settings_.pacing;
  if (auto stall = pacing.stalled.find(id); stall != pacing.stalled.end()) pacing.stop = BodyStop{stall->second, kStallHold};
  if (auto cut = pacing.cut.find(id); cut != pacing.cut.end()) pacing.stop = cut->second;
  send_file_body(ctx.res, body, begin, count, media.content_type, pacing);
}

}  // namespace vt::testserver
