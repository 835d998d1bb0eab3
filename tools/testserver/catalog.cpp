/*
 * Builds the in-memory library in two passes and answers lookups by id. The first pass joins the
 * library plan with the media manifest; the second adds generated entries that borrow the first
 * pass's audio files and covers. Entries refer to each other by position in the vectors, so
 * artists go in before albums and albums before songs, and nothing may be reordered or erased
 * later. Album durations are summed last, once every song is attached.
 */
#include "catalog.h"

#include <cstdio>
#include <stdexcept>

namespace vt::testserver {

namespace fs = std::filesystem;

// The index map holds positions in songs. The returned pointer goes into that vector and would
// dangle if songs grew, so lookups belong after the build. Unknown ids give null.
const Song* Catalog::song(const std::string& id) const {
  auto it = song_index.find(id);
  return it == song_index.end() ? nullptr : &songs[it->second];
}

const Album* Catalog::album(const std::string& id) const {
  auto it = album_index.find(id);
  return it == album_index.end() ? nullptr : &albums[it->second];
}

const Artist* Catalog::artist(const std::string& id) const {
  auto it = artist_index.find(id);
  return it == artist_index.end() ? nullptr : &artists[it->second];
}

bool Catalog::has_folder(int id) const {
  for (const auto& f : folders) {
    if (f.id == id) return true;
  }
  return false;
}

// Tries the articles in list order and strips at most one. "The Beatles" sorts as "Beatles", while
// "Theory" is kept whole because a space must follow the article. That space also keeps "La" from
// matching "Las Vegas", which "Las" then does.
std::string artist_order_name(const std::string& name) {
  std::string_view articles = kIgnoredArticles;
  while (!articles.empty()) {
    std::size_t end = articles.find(' ');
    // For the last article end is npos, so substr takes all that is left and the loop breaks
    // below.
    std::string_view article = articles.substr(0, end);
    if (name.size() > article.size() + 1 && name.compare(0, article.size(), article) == 0 &&
        name[article.size()] == ' ') {
      return fold(std::string_view(name).substr(article.size() + 1));
    }
    if (end == std::string_view::npos) break;
    articles.remove_prefix(end + 1);
  }
  return fold(name);
}

namespace {

// Makes a path for display only, not one on disk: disc 1, track 3 gives "Artist/Album/01-03 -
// Title.flac" for a flac suffix.
std::string fake_path(const std::string& artist, const std::string& album, int disc, int track,
                      const std::string& title, const std::string& suffix) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%02d-%02d", disc, track);
  return artist + "/" + album + "/" + prefix + " - " + title + "." + suffix;
}

// The song's album, artist and media positions must be set and already present in the catalog,
// since path and search text are derived from them. The path uses the album's artist, the search
// text the song's own.
void add_song(Catalog& c, Song song) {
  const Album& album = c.albums[song.album];
  const MediaFile& media = c.media[song.media];
  song.path = fake_path(c.artists[album.artist].name, album.name, song.disc, song.track,
                        song.title, media.suffix);
  song.search_text = fold(song.title + " " + album.name + " " + c.artists[song.artist].name);
  // The size before push_back is the position the song is about to get, so the index and the
  // album's list must be updated first.
  c.song_index.emplace(song.id, c.songs.size());
  c.albums[song.album].songs.push_back(c.songs.size());
  c.songs.push_back(std::move(song));
}

// Expects an empty catalog: positions in the plan are used unchanged as positions in the catalog.
// A path missing from the manifest throws from at() and ends the build.
void add_real_library(Catalog& c, const fs::path& root, const Json& manifest) {
  const LibraryPlan& plan = library_plan();
  c.folders = plan.folders;
  const Json& audio = manifest.at("audio");
  const Json& images = manifest.at("images");
  // The relative path is both the manifest key and the location under root. Returns the new
  // image's position, which albums and placeholders keep.
  auto add_image = [&](const std::string& rel) {
    const Json& info = images.at(rel);
    Image img;
    img.path = root / rel;
    img.content_type = content_type_of_suffix(img.path.extension().string().substr(1));
    img.width = info.value("width", 0);
    img.height = info.value("height", 0);
    c.images.push_back(std::move(img));
    return c.images.size() - 1;
  };
  c.album_placeholder = add_image("placeholders/album-placeholder.webp");
  c.artist_placeholder = add_image("placeholders/artist-placeholder.webp");

  for (const auto& a : plan.artists) {
    c.artist_index.emplace(a.id, c.artists.size());
    c.artists.push_back({a.id, a.name, {}, fold(a.name), artist_order_name(a.name)});
  }
  for (const auto& a : plan.albums) {
    Album album;
    album.id = a.id;
    album.name = a.name;
    album.artist = a.artist;
    album.folder = a.folder;
    album.year = a.year;
    album.genre = a.genre;
    album.created = a.created;
    // An album planned without a cover keeps this unset, and cover requests for it then fall back
    // to the placeholder.
    if (a.cover != CoverKind::None) album.cover = add_image(cover_rel_path(plan, a));
    album.search_text = fold(a.name + " " + plan.artists[a.artist].name);
    album.order_name = fold(a.name);
    c.album_index.emplace(album.id, c.albums.size());
    c.artists[a.artist].albums.push_back(c.albums.size());
    c.albums.push_back(std::move(album));
  }
  for (const auto& s : plan.songs) {
    std::string rel = song_rel_path(plan, s);
    const Json& info = audio.at(rel);
    MediaFile m;
    m.path = root / rel;
    m.suffix = suffix_of(s.format);
    m.content_type = content_type_of_suffix(m.suffix);
    m.duration = info.value("duration", 0.0);
    // The manifest gives bits per second. Adding 0.5 rounds to the nearest kbps: 191600 becomes
    // 192.
    m.bitrate_kbps = static_cast<int>(info.value("bit_rate", 0.0) / 1000.0 + 0.5);
    m.sample_rate = static_cast<int>(info.value("sample_rate", 0.0));
    m.bit_depth = static_cast<int>(info.value("bit_depth", 0.0));
    m.channels = static_cast<int>(info.value("channels", 0.0));
    std::error_code ec;
    m.size = static_cast<std::int64_t>(fs::file_size(m.path, ec));
    // A missing file stops the build here, instead of showing up later when a client streams the
    // song.
    if (ec) throw std::runtime_error("missing media file " + m.path.string());
    c.media.push_back(std::move(m));

    const AlbumPlan& a = plan.albums[s.album];
    Song song;
    song.id = s.id;
    song.title = s.title;
    song.album = s.album;
    song.artist = a.artist;
    song.track = s.track;
    song.year = a.year;
    song.genre = a.genre;
    song.folder = a.folder;
    song.media = c.media.size() - 1;
    song.created = a.created;
    song.lyrics = s.lyrics;
    add_song(c, std::move(song));
  }
}

constexpr const char* kAdjectives[] = {
    "Amber", "Bright", "Crimson", "Distant", "Electric", "Faded", "Golden", "Hollow",
    "Iron", "Jade", "Kinetic", "Lunar", "Midnight", "Neon", "Opal", "Paper",
    "Quiet", "Restless", "Silver", "Tidal", "Velvet", "Wild", "Young", "Zero",
    "Ashen", "Broken", "Cosmic", "Drifting", "Early", "Frozen", "Glass", "Hidden",
    "Indigo", "Juniper", "Last", "Magnetic", "Northern", "Open", "Pale", "Rising"};
constexpr const char* kNouns[] = {
    "Harbor", "Signal", "Orchard", "Engine", "River", "Lantern", "Meadow", "Circuit",
    "Canyon", "Echo", "Forest", "Garden", "Highway", "Island", "Jungle", "Kingdom",
    "Lighthouse", "Mirror", "Nomad", "Ocean", "Prairie", "Quarry", "Radio", "Satellite",
    "Thunder", "Valley", "Window", "Voyage", "Ember", "Comet", "Desert", "Fjord",
    "Glacier", "Horizon", "Inlet", "Journey", "Lagoon", "Monsoon", "Nebula", "Outpost",
    "Pilot", "Reef", "Summit", "Tower", "Undertow", "Vessel", "Wave", "Yard", "Zenith", "Atlas"};
constexpr const char* kGenres[] = {"Rock", "Pop", "Jazz", "Electronic", "Classical", "Hip-Hop",
                                   "Folk", "Metal", "Blues", "Reggae", "Soul", "Ambient"};

// The index wraps at the array length, so any counter is valid: genre 14 of 12 is entry 2, "Jazz".
template <std::size_t N>
const char* pick(const char* const (&list)[N], std::size_t i) {
  return list[i % N];
}

// Ids count from 1 with at least six digits: "sso-" and 0 give "sso-000001".
std::string numbered(const char* prefix, std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%06zu", prefix, i + 1);
  return buf;
}

// Everything derives from loop counters, so equal sizes give equal ids, names and links. It needs
// the real library in place, because real media, albums and folders serve as divisors below. Zero
// songs adds nothing, even when artists or albums are requested.
void add_synthetic(Catalog& c, const SyntheticSize& size) {
  if (size.songs == 0) return;
  // Zero is raised to one because both counts are used as divisors.
  std::size_t artist_count = size.artists == 0 ? 1 : size.artists;
  std::size_t album_count = size.albums == 0 ? 1 : size.albums;
  std::size_t real_media = c.media.size();
  std::size_t first_artist = c.artists.size();
  std::size_t first_album = c.albums.size();
  constexpr std::size_t kAdj = std::size(kAdjectives);
  constexpr std::size_t kNoun = std::size(kNouns);
  c.artists.reserve(c.artists.size() + artist_count);
  c.albums.reserve(c.albums.size() + album_count);
  c.songs.reserve(c.songs.size() + size.songs);
  c.artist_index.reserve(c.artists.capacity());
  c.album_index.reserve(c.albums.capacity());
  c.song_index.reserve(c.songs.capacity());
  for (std::size_t i = 0; i < artist_count; ++i) {
    std::string name;
    if (i % 11 == 0) name = "The ";
    // Assigns instead of appending, so the number replaces "The " when both conditions hold.
    // Artist 5 becomes "6 Faded Harbor".
    if (i % 97 == 5) name = std::to_string(i % 9 + 1) + " ";
    // The adjective changes on each step and the noun every 40, so artist 41 is "Bright Signal".
    // The 40 by 50 pairs last for 2000 artists; from then on a number is added, starting with 2.
    name += std::string(pick(kAdjectives, i)) + " " + pick(kNouns, i / kAdj);
    if (i >= kAdj * kNoun) name += " " + std::to_string(i / (kAdj * kNoun) + 1);
    Artist a{numbered("sar-", i), name, {}, fold(name), artist_order_name(name)};
    c.artist_index.emplace(a.id, c.artists.size());
    c.artists.push_back(std::move(a));
  }
  auto base = Clock::time_point(std::chrono::seconds(1735689600));  // 2025-01-01
  for (std::size_t i = 0; i < album_count; ++i) {
    Album album;
    album.id = numbered("sal-", i);
    album.name = std::string(pick(kNouns, i * 7)) + " of " + pick(kAdjectives, i * 3 + i / kNoun) +
                 " " + pick(kNouns, i / 3);
    // Albums are dealt out in turn: 25 albums over 10 artists give the first five artists three
    // each and the others two.
    album.artist = first_artist + i % artist_count;
    album.folder = c.folders[i % c.folders.size()].id;
    album.year = 1960 + static_cast<int>(i % 66);
    album.genre = pick(kGenres, i);
    // Creation times lie one minute apart, so sorting by date has no ties among these albums.
    album.created = rfc3339(base + std::chrono::minutes(i));
    // The modulus stays below first_album, so only real albums lend covers. One without a cover
    // passes that on as well.
    album.cover = c.albums[i % first_album].cover;
    album.search_text = fold(album.name + " " + c.artists[album.artist].name);
    album.order_name = fold(album.name);
    c.album_index.emplace(album.id, c.albums.size());
    c.artists[album.artist].albums.push_back(c.albums.size());
    c.albums.push_back(std::move(album));
  }
  for (std::size_t i = 0; i < size.songs; ++i) {
    Song song;
    song.id = numbered("sso-", i);
    song.album = first_album + i % album_count;
    const Album& album = c.albums[song.album];
    song.title = std::string(pick(kAdjectives, i / 5 + i)) + " " + pick(kNouns, i * 13 + 3);
    song.artist = album.artist;
    // Songs go round the albums, and each full round raises the track number. With 10 albums, song
    // 23 lands on album 3 as track 3.
    song.track = static_cast<int>(i / album_count) + 1;
    song.year = album.year;
    song.genre = album.genre;
    song.folder = album.folder;
    song.media = i % real_media;
    song.created = album.created;
    add_song(c, std::move(song));
  }
}

}  // namespace

Catalog build_catalog(const fs::path& media_root, const Json& manifest,
                      const SyntheticSize& synthetic) {
  Catalog c;
  add_real_library(c, media_root, manifest);
  add_synthetic(c, synthetic);
  // Runs after both passes so that all songs count. Fractions are dropped once from the sum, not
  // per song: two songs of 200.6 seconds give 401.
  for (auto& album : c.albums) {
    double total = 0;
    for (auto s : album.songs) total += c.media[c.songs[s].media].duration;
    album.duration = static_cast<int>(total);
  }
  c.scanned = Clock::now();
  return c;
}

}  // namespace vt::testserver
