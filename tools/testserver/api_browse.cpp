// Browsing, lists and search.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "api_context.h"

namespace vt::testserver {

namespace {

// Picks the index heading from the first byte of the order name, which is expected in lower case:
// 'b' (98) minus 32 gives 'B' (66), while x, y and z share one heading. Digits, upper-case letters
// and bytes outside ASCII fall through to "#", as does an empty name.
std::string index_bucket(const std::string& order) {
  if (order.empty()) return "#";
  char c = order[0];
  if (c == '[') return "[Unknown]";
  if (c >= 'x' && c <= 'z') return "X-Z";
  if (c >= 'a' && c <= 'w') return std::string(1, static_cast<char>(c - 32));
  return "#";
}

// Each term must be the start of at least one word of the text, in any order, and two terms may be
// met by the same word. With the words "abbey" and "road", the terms "ro" and "ab" match but "oad"
// does not. No terms means a match.
bool matches_query(const std::string& text, const std::vector<std::string>& terms) {
  if (terms.empty()) return true;
  auto text_words = words(text);
  for (const auto& term : terms) {
    bool found = std::any_of(text_words.begin(), text_words.end(),
                             [&](const std::string& w) { return w.rfind(term, 0) == 0; });
    if (!found) return false;
  }
  return true;
}

}  // namespace

// ---- browsing -----------------------------------------------------------

namespace {

// Builds the body shared by get_artists and get_indexes. Albums are counted per artist within the
// selected folders only, and an artist left with none is dropped; `id3` decides just whether
// albumCount stays in each entry.
Json artist_index(const View& v, const Catalog& c, const std::set<int>& folders, bool id3) {
  // The map's byte order is also the order of the headings in the reply: "#" first, then the
  // letters, "X-Z", and "[Unknown]" last.
  std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> buckets;
  std::vector<int> counts(c.artists.size(), 0);
  for (const auto& album : c.albums) {
    if (folders.count(album.folder)) ++counts[album.artist];
  }
  for (std::size_t i = 0; i < c.artists.size(); ++i) {
    if (counts[i] == 0) continue;
    const std::string& order = c.artists[i].order_name;
    buckets[index_bucket(order)].emplace_back(order, i);
  }
  Json index = Json::array();
  for (auto& [name, members] : buckets) {
    // Artists with equal order names keep their catalogue order, so the reply is the same from one
    // call to the next.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json artists = Json::array();
    for (const auto& m : members) {
      Json a = artist_json(v, c.artists[m.second], counts[m.second]);
      if (!id3) a.erase("albumCount");
      artists.push_back(std::move(a));
    }
    index.push_back(Json{{"name", name}, {"artist", std::move(artists)}});
  }
  Json out = Json::object();
  // The key is left out when no artist qualifies, and both callers test for its absence to answer
  // with error 70.
  if (!index.empty()) out["index"] = std::move(index);
  out["lastModified"] = unix_ms(c.scanned);
  out["ignoredArticles"] = kIgnoredArticles;
  return out;
}

}  // namespace

void Api::get_artists(Ctx& ctx) {
  std::set<int> folders;
  // folders() throws when a requested folder id does not exist. Its message names the id, so it is
  // swapped here for the text this endpoint gives for an empty library too.
  try {
    folders = ctx.folders();
  } catch (const ApiError&) {
    throw ApiError{70, "Library not found or empty"};
  }
  Json out = artist_index(ctx.view(), catalog_, folders, true);
  if (!out.contains("index")) throw ApiError{70, "Library not found or empty"};
  ctx.ok("artists", std::move(out));
}

void Api::get_indexes(Ctx& ctx) {
  std::set<int> folders;
  try {
    folders = ctx.folders();
  } catch (const ApiError&) {
    throw ApiError{70, "Library not found or empty"};
  }
  Json out = artist_index(ctx.view(), catalog_, folders, false);
  if (!out.contains("index")) throw ApiError{70, "Library not found or empty"};
  // The client's time is in milliseconds, like lastModified. If the scan was at 5000, a value of
  // 5000 or more drops the index and 4999 gets it whole. This runs after the emptiness check, so
  // an empty library still fails instead of looking unchanged; text that is not a number is
  // ignored.
  auto since_text = ctx.get("ifModifiedSince");
  auto since = since_text ? parse_int(*since_text) : std::nullopt;
  if (since && *since >= unix_ms(catalog_.scanned)) out.erase("index");
  ctx.ok("indexes", std::move(out));
}

void Api::get_artist(Ctx& ctx) {
  const Artist* artist = catalog_.artist(ctx.get("id").value_or(""));
  if (artist == nullptr) throw ApiError{70, "Artist not found"};
  const View& v = ctx.view();
  // Counts and lists all of the artist's albums; music folders are not consulted here, unlike in
  // the index, so the two counts can differ.
  Json j = artist_json(v, *artist, static_cast<int>(artist->albums.size()));
  if (!artist->albums.empty()) {
    Json albums = Json::array();
    for (auto i : artist->albums) albums.push_back(album_json(v, catalog_.albums[i]));
    j["album"] = std::move(albums);
  }
  ctx.ok("artist", std::move(j));
}

void Api::get_album(Ctx& ctx) {
  const Album* album = catalog_.album(ctx.get("id").value_or(""));
  if (album == nullptr) throw ApiError{70, "Album not found"};
  ctx.ok("album", album_with_songs_json(ctx.view(), *album));
}

void Api::get_song(Ctx& ctx) {
  const Song* song = catalog_.song(ctx.get("id").value_or(""));
  if (song == nullptr) throw ApiError{70, "Song not found"};
  ctx.ok("song", song_json(ctx.view(), *song));
}

// ---- lists --------------------------------------------------------------

void Api::get_album_list2(Ctx& ctx) {
  std::string type = ctx.require("type");
  std::set<int> folders = ctx.folders();
  int size = std::clamp(ctx.int_or("size", 10), 0, 500);
  int offset = std::max(0, ctx.int_or("offset", 0));
  const View& v = ctx.view();

  // Holds positions in catalog_.albums, not copies. The branches below filter and order these
  // positions, and only the requested page is turned into JSON.
  std::vector<std::size_t> list;
  auto in_folder = [&](const Album& a) { return folders.count(a.folder) != 0; };
  auto ann = [&](const Album& a) { return v.annotation(a.id); };
  for (std::size_t i = 0; i < catalog_.albums.size(); ++i) {
    if (in_folder(catalog_.albums[i])) list.push_back(i);
  }
  auto keep = [&](auto pred) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](std::size_t i) { return !pred(catalog_.albums[i]); }),
               list.end());
  };
  // The sort is stable, so albums that compare equal stay in catalogue order and pages do not
  // shift between calls.
  auto sort_by = [&](auto less) {
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      return less(catalog_.albums[a], catalog_.albums[b]);
    });
  };
  auto name_less = [](const Album& a, const Album& b) { return a.order_name < b.order_name; };

  if (type == "newest") {
    sort_by([](const Album& a, const Album& b) { return a.created > b.created; });
  } else if (type == "recent") {
    // The filter has to come before the sort: the comparison dereferences the annotation and its
    // play time without checking, which holds only once albums lacking either are gone. The same
    // order matters in the branches for "frequent", "starred" and "highest".
    keep([&](const Album& a) { return ann(a) != nullptr && ann(a)->played.has_value(); });
    sort_by([&](const Album& a, const Album& b) { return *ann(a)->played > *ann(b)->played; });
  } else if (type == "frequent") {
    keep([&](const Album& a) { return ann(a) != nullptr && ann(a)->play_count > 0; });
    sort_by([&](const Album& a, const Album& b) { return ann(a)->play_count > ann(b)->play_count; });
  } else if (type == "starred") {
    keep([&](const Album& a) { return ann(a) != nullptr && ann(a)->starred.has_value(); });
    sort_by([&](const Album& a, const Album& b) { return *ann(a)->starred > *ann(b)->starred; });
  } else if (type == "highest") {
    keep([&](const Album& a) { return ann(a) != nullptr && ann(a)->rating > 0; });
    sort_by([&](const Album& a, const Album& b) { return ann(a)->rating > ann(b)->rating; });
  } else if (type == "alphabeticalByName") {
    sort_by(name_less);
  } else if (type == "alphabeticalByArtist") {
    sort_by([&](const Album& a, const Album& b) {
      const auto& ka = catalog_.artists[a.artist].order_name;
      const auto& kb = catalog_.artists[b.artist].order_name;
      if (ka != kb) return ka < kb;
      return name_less(a, b);
    });
  } else if (type == "random") {
    // One generator per thread, seeded on its first use, so concurrent requests need no lock. Each
    // request shuffles anew, so successive pages of this type may repeat or miss albums.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    std::shuffle(list.begin(), list.end(), gen);
  } else if (type == "byGenre") {
    std::string genre = ctx.require("genre");
    keep([&](const Album& a) { return a.genre == genre; });
    sort_by(name_less);
  } else if (type == "byYear") {
    int from = ctx.require_int("fromYear");
    int to = ctx.require_int("toYear");
    // Both ends are included, and the order of the two years sets the direction: 1990 to 1980
    // keeps 1980 through 1990 with the latest year first, while 1980 to 1990 gives the earliest
    // first.
    int lo = std::min(from, to);
    int hi = std::max(from, to);
    keep([&](const Album& a) { return a.year >= lo && a.year <= hi; });
    if (from <= to) {
      sort_by([](const Album& a, const Album& b) { return a.year < b.year; });
    } else {
      sort_by([](const Album& a, const Album& b) { return a.year > b.year; });
    }
  } else {
    throw ApiError{0, "type '" + type + "' not implemented"};
  }

  Json albums = Json::array();
  // An offset beyond the end gives an empty page, not an error. With 12 albums, offset 10 and size
  // 5, two albums are sent.
  for (std::size_t i = static_cast<std::size_t>(offset);
       i < list.size() && albums.size() < static_cast<std::size_t>(size); ++i) {
    albums.push_back(album_json(v, catalog_.albums[list[i]]));
  }
  // The total is taken after filtering but before paging, so a client can tell how many pages
  // there are.
  ctx.res.set_header("x-total-count", std::to_string(list.size()));
  Json payload = Json::object();
  if (!albums.empty()) payload["album"] = std::move(albums);
  ctx.ok("albumList2", std::move(payload));
}

void Api::get_random_songs(Ctx& ctx) {
  std::set<int> folders = ctx.folders();
  int size = std::clamp(ctx.int_or("size", 10), 0, 500);
  auto genre = ctx.get("genre");
  // Zero means no bound on that side, so a fromYear of 0 acts like a missing one. Either bound can
  // be used alone.
  int from = ctx.int_or("fromYear", 0);
  int to = ctx.int_or("toYear", 0);
  std::vector<std::size_t> pool;
  for (std::size_t i = 0; i < catalog_.songs.size(); ++i) {
    const Song& s = catalog_.songs[i];
    if (!folders.count(s.folder)) continue;
    if (genre && s.genre != *genre) continue;
    if (from != 0 && s.year < from) continue;
    if (to != 0 && s.year > to) continue;
    pool.push_back(i);
  }
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::vector<std::size_t> picked;
  // Draws without repeats and returns the whole pool when it is smaller than `size`. Over these
  // iterators std::sample keeps the pool's order, so the shuffle after it is what mixes the songs.
  std::sample(pool.begin(), pool.end(), std::back_inserter(picked),
              static_cast<std::size_t>(size), gen);
  std::shuffle(picked.begin(), picked.end(), gen);
  Json songs = Json::array();
  for (auto i : picked) songs.push_back(song_json(ctx.view(), catalog_.songs[i]));
  Json payload = Json::object();
  if (!songs.empty()) payload["song"] = std::move(songs);
  ctx.ok("randomSongs", std::move(payload));
}

void Api::get_songs_by_genre(Ctx& ctx) {
  std::set<int> folders = ctx.folders();
  std::string genre = ctx.get("genre").value_or("");
  int count = std::clamp(ctx.int_or("count", 10), 0, 500);
  int offset = std::max(0, ctx.int_or("offset", 0));
  Json songs = Json::array();
  int skipped = 0;
  for (const auto& s : catalog_.songs) {
    if (songs.size() >= static_cast<std::size_t>(count)) break;
    if (!folders.count(s.folder) || s.genre != genre) continue;
    // Only songs that passed the folder and genre tests count towards the offset. With offset 2,
    // the first two matches are skipped and the third is the first one sent.
    if (skipped++ < offset) continue;
    songs.push_back(song_json(ctx.view(), s));
  }
  Json payload = Json::object();
  if (!songs.empty()) payload["song"] = std::move(songs);
  ctx.ok("songsByGenre", std::move(payload));
}

void Api::get_genres(Ctx& ctx) {
  // Maps a genre to its song count and the set of its album positions. The set counts an album
  // once however many of its songs share the genre, and an album with songs in two genres counts
  // in both. The whole catalogue is covered, whatever folders are asked for.
  std::map<std::string, std::pair<int, std::set<std::size_t>>> genres;
  for (const auto& s : catalog_.songs) {
    auto& g = genres[s.genre];
    ++g.first;
    g.second.insert(s.album);
  }
  Json list = Json::array();
  for (const auto& [name, g] : genres) {
    list.push_back(Json{{"value", name.empty() ? std::string("<Empty>") : name},
                        {"songCount", g.first},
                        {"albumCount", static_cast<int>(g.second.size())}});
  }
  Json payload = Json::object();
  if (!list.empty()) payload["genre"] = std::move(list);
  ctx.ok("genres", std::move(payload));
}

void Api::search3(Ctx& ctx) {
  std::set<int> folders = ctx.folders();
  // A missing query becomes two quote characters, the same text a client sends to ask for
  // everything.
  std::string query = ctx.get("query").value_or("\"\"");
  std::string q = fold(query);
  while (!q.empty() && std::isspace(static_cast<unsigned char>(q.back()))) q.pop_back();
  while (!q.empty() && std::isspace(static_cast<unsigned char>(q.front()))) q.erase(q.begin());
  // Terms already match as prefixes, so one closing asterisk adds nothing and is removed. This
  // precedes the length test: "b*" becomes "b", which is under two bytes and finds nothing, while
  // "*" alone becomes empty and finds everything.
  if (!q.empty() && q.back() == '*') q.pop_back();
  bool everything = q.empty() || q == "\"\"";
  bool nothing = !everything && q.size() < 2;
  std::vector<std::string> terms = everything ? std::vector<std::string>{} : words(q);

  // Walks `total` positions in order, skips the first `offset` that pass `test` and calls `make`
  // for the following ones until `count` are gathered. Since `make` runs once per row kept, in
  // reply order, the song search can record positions from inside it.
  auto page = [&](const char* count_key, const char* offset_key, std::size_t total, auto&& test,
                  auto&& make) {
    int count = std::max(0, ctx.int_or(count_key, 20));
    int offset = std::max(0, ctx.int_or(offset_key, 0));
    Json out = Json::array();
    if (count == 0 || nothing) return out;
    int skipped = 0;
    for (std::size_t i = 0; i < total && out.size() < static_cast<std::size_t>(count); ++i) {
      if (!test(i)) continue;
      if (skipped++ < offset) continue;
      out.push_back(make(i));
    }
    return out;
  };
  const View& v = ctx.view();
  // Albums per artist within the chosen folders, used both to hide artists that have none there
  // and as the albumCount sent.
  std::vector<int> artist_albums(catalog_.artists.size(), 0);
  for (const auto& a : catalog_.albums) {
    if (folders.count(a.folder)) ++artist_albums[a.artist];
  }
  Json artists = page(
      "artistCount", "artistOffset", catalog_.artists.size(),
      [&](std::size_t i) {
        return artist_albums[i] > 0 && matches_query(catalog_.artists[i].search_text, terms);
      },
      [&](std::size_t i) { return artist_json(v, catalog_.artists[i], artist_albums[i]); });
  Json albums = page(
      "albumCount", "albumOffset", catalog_.albums.size(),
      [&](std::size_t i) {
        const Album& a = catalog_.albums[i];
        return folders.count(a.folder) != 0 && matches_query(a.search_text, terms);
      },
      [&](std::size_t i) { return album_json(v, catalog_.albums[i]); });
  // Songs are answered in JSON from their cached texts (a page of the large
  // catalogue is 500 of them); the list holds their positions meanwhile.
  bool song_texts = ctx.format == "json";
  std::vector<std::size_t> song_rows;
  Json songs = page(
      "songCount", "songOffset", catalog_.songs.size(),
      [&](std::size_t i) {
        // The cheap folder test comes first, and with no terms the song's record is not touched at
        // all, which keeps deep paging through the full list fast.
        return folders.count(song_folders_[i]) != 0 &&
               (terms.empty() || matches_query(catalog_.songs[i].search_text, terms));
      },
      [&](std::size_t i) {
        if (!song_texts) return song_json(v, catalog_.songs[i]);
        // The empty value returned is only a placeholder: page() stops by the size of its output,
        // so each kept row must still add one element to it.
        song_rows.push_back(i);
        return Json();
      });
  Json payload = Json::object();
  if (!artists.empty()) payload["artist"] = std::move(artists);
  if (!albums.empty()) payload["album"] = std::move(albums);
  // XML and JSONP replies need real song objects, and a search without songs has nothing to
  // splice, so both go through the ordinary writer.
  if (!song_texts || songs.empty()) {
    if (!songs.empty()) payload["song"] = std::move(songs);
    ctx.ok("searchResult3", std::move(payload));
    return;
  }
  std::string list = "[";
  list.reserve(song_rows.size() * 1024);
  for (std::size_t i : song_rows) {
    // The opening bracket makes the size 1, so a comma is written before every song but the first.
    if (list.size() > 1) list += ',';
    append_song_text(v, i, list);
  }
  list += ']';
  ctx.ok_spliced("searchResult3", std::move(payload), "song", list);
}

void Api::append_song_text(const View& v, std::size_t index, std::string& out) {
  const Song& song = catalog_.songs[index];
  // Marks (stars, plays, ratings) are the user's and change: such a song is
  // written afresh.
  if (v.annotation(song.id) != nullptr) {
    out += go_json(song_json(v, song));
    return;
  }
  // The lock covers making the text as well as copying it, so no thread reads a half-written
  // entry. The stored text is shared by all users, so song_json must give the same result for
  // anyone without marks on the song. The vector is indexed directly and must already have one
  // slot per song.
  std::lock_guard lock(song_texts_mutex_);
  std::string& text = song_texts_[index];
  if (text.empty()) text = go_json(song_json(v, song));
  out += text;
}

void Api::get_starred2(Ctx& ctx) {
  std::set<int> folders = ctx.folders();
  const View& v = ctx.view();
  // Gives an empty string for an item without a star, which collect() uses as its filter.
  auto starred_at = [&](const std::string& id) -> std::string {
    const Annotation* a = v.annotation(id);
    return a != nullptr && a->starred ? *a->starred : std::string();
  };
  auto collect = [&](auto& items, auto in_folder) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!starred_at(items[i].id).empty() && in_folder(items[i])) out.push_back(i);
    }
    // Latest star first. The times are compared as text, which matches their real order only while
    // they share one format and time zone.
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
      return starred_at(items[a].id) > starred_at(items[b].id);
    });
    return out;
  };
  Json payload = Json::object();
  // An artist belongs to the selection if at least one album lies in a chosen folder, yet the
  // count sent below covers all of the artist's albums.
  auto artists = collect(catalog_.artists, [&](const Artist& a) {
    return std::any_of(a.albums.begin(), a.albums.end(),
                       [&](std::size_t al) { return folders.count(catalog_.albums[al].folder) != 0; });
  });
  if (!artists.empty()) {
    Json list = Json::array();
    for (auto i : artists) {
      list.push_back(artist_json(v, catalog_.artists[i], static_cast<int>(catalog_.artists[i].albums.size())));
    }
    payload["artist"] = std::move(list);
  }
  auto albums = collect(catalog_.albums, [&](const Album& a) { return folders.count(a.folder) != 0; });
  if (!albums.empty()) {
    Json list = Json::array();
    for (auto i : albums) list.push_back(album_json(v, catalog_.albums[i]));
    payload["album"] = std::move(list);
  }
  auto songs = collect(catalog_.songs, [&](const Song& s) { return folders.count(s.folder) != 0; });
  if (!songs.empty()) {
    Json list = Json::array();
    for (auto i : songs) list.push_back(song_json(v, catalog_.songs[i]));
    payload["song"] = std::move(list);
  }
  ctx.ok("starred2", std::move(payload));
}

void Api::get_now_playing(Ctx& ctx) {
  std::vector<NowPlaying> entries;
  {
    // Entries are copied under the lock and turned into JSON after its release, so a long reply
    // does not hold up scrobble, which writes the same list.
    std::lock_guard lock(now_playing_mutex_);
    entries = now_playing_;
  }
  Json list = Json::array();
  int player = 0;
  for (const auto& e : entries) {
    const Song* s = catalog_.song(e.song);
    if (s == nullptr) continue;
    Json j = song_json(ctx.view(), *s);
    j["username"] = e.user;
    // Whole minutes, rounded down: 119 seconds gives 1.
    j["minutesAgo"] = static_cast<int>(
        std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - e.since).count());
    // Numbered from 1 in reply order, so a player's number can change between requests.
    j["playerId"] = ++player;
    j["playerName"] = e.player;
    list.push_back(std::move(j));
  }
  Json payload = Json::object();
  if (!list.empty()) payload["entry"] = std::move(list);
  ctx.ok("nowPlaying", std::move(payload));
}

}  // namespace vt::testserver
