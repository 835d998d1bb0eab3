/*
 * Holds the demo library as one hand-written table and derives file paths and content types from
 * it. The table is built once, on the first call of library_plan, and callers then share that
 * constant object by reference. Songs point to albums and albums to artists by vector position,
 * while albums point to folders by id, so the order of entries is part of the data. The path
 * functions follow these links without checking them: an entry cannot be moved or removed without
 * renumbering whatever refers to it.
 */
#include "demo_library.h"

#include <cstdio>

namespace vt::testserver {

namespace {

LibraryPlan build() {
  LibraryPlan s;
  s.folders = {{1, "Music", "Music"}, {2, "Archive", "Archive"}};
  s.artists = {
      {"artist-1", "Aurora Lane"},
      {"artist-2", "The Brass Orchard"},
      {"artist-3", "Kestrel"},
      {"artist-4", "Les Étoiles"},
      {"artist-5", "DJ Static"},
  };
  // The two numbers after the name are the artist's position, counted from 0, and the folder's id:
  // 3, 2 puts album-4 under the fourth artist, Les Étoiles, in the folder with id 2, Archive.
  s.albums = {
      {"album-1", "Glass Horizons", 0, 1, 2021, "Electronic", CoverKind::Png,
       "gradients=s=600x600:c0=0x1e3a8a:c1=0xf472b6:x0=0:y0=0:x1=599:y1=599:nb_colors=2:seed=7",
       "2026-01-05T09:00:00Z"},
      {"album-2", "Orchard Sessions", 1, 1, 2019, "Jazz", CoverKind::Jpeg,
       "mandelbrot=s=600x600", "2026-01-06T09:00:00Z"},
      {"album-3", "Kestrel", 2, 1, 2015, "Rock", CoverKind::Png,
       "life=s=128x128:mold=10:ratio=0.4:seed=42:life_color=0xf0c040:death_color=0x203040,"
       "scale=512:512:flags=neighbor",
       "2026-01-07T09:00:00Z"},
      {"album-4", "Nocturnes & Études", 3, 2, 1998, "Classical", CoverKind::Jpeg,
       "smptehdbars=s=800x600", "2026-01-08T09:00:00Z"},
      {"album-5", "Signals", 4, 2, 2023, "Electronic", CoverKind::None, "",
       "2026-01-09T09:00:00Z"},
  };

  LyricsPlan cider_synced{true, "eng", 0, {
      {500, "Pour the cider slow and low"},
      {5000, "Let the evening brass hang on"},
      {10000, "Apples falling, one by one"},
      {15000, ""},
      {18000, "Blue notes drifting through the row"},
      {24000, "Till the orchard light is gone"},
  }};
  LyricsPlan cider_plain{false, "eng", 0, {}};
  // The plain version repeats the synced text without start times, so the two cannot drift apart.
  // The blank line at 15000 ms stays as an empty line.
  for (const auto& line : cider_synced.lines) cider_plain.lines.push_back({std::nullopt, line.value});
  LyricsPlan hover_plain{false, "eng", 0, {
      {std::nullopt, "Hold still above the field"},
      {std::nullopt, "Wind beneath and nothing to yield"},
      {std::nullopt, "Hover, hover"},
  }};
  LyricsPlan etude_synced{true, "fra", 0, {
      {1000, "La nuit descend sur la ville"},
      {4500, "Les étoiles chantent en bleu"},
      {8000, "Et le piano se tait"},
  }};

  using F = AudioFormat;
  // Songs 1 and 2 are one piece cut at 8 s (a note boundary): played
  // gaplessly they sound like a single take.
  Melody glass{196, 2, 7, 12, 3, 0.25, 0};
  // At two notes a second, 8 s is exactly where note 16 starts, and song-01 lasts 8 s. Tempo, that
  // length and this offset must change together or the join becomes audible.
  Melody glass2 = glass;
  glass2.offset_s = 8;
  // The third field is the album's position from 0. The number after the format is the bitrate,
  // left at 0 for formats whose encoder call in make_song takes none.
  s.songs = {
      {"song-01", "First Light", 0, 1, F::Mp3Cbr, 192, 8, 44100, 2, glass, {}},
      {"song-02", "Glass Steps", 0, 2, F::Mp3Vbr, 0, 10, 44100, 2, glass2, {}},
      {"song-03", "Horizon Line", 0, 3, F::Flac24, 0, 12, 48000, 2,
       {261.63, 3, 5, 12, 4, 0.1, 0}, {}},
      {"song-04", "Morning Brass", 1, 1, F::M4a, 128, 9, 44100, 2,
       {146.83, 2.5, 4, 12, 2, 0.6, 0}, {}},
      {"song-05", "Low Branches", 1, 2, F::Adts, 96, 7, 44100, 2,
       {110, 1.5, 3, 7, 2.5, 0.5, 0}, {}},
      {"song-06", "Cider Blues", 1, 3, F::Ogg, 0, 30, 44100, 2,
       {164.81, 2, 3, 10, 2, 0.4, 0}, {cider_synced, cider_plain}},
      {"song-07", "Wingbeat", 2, 1, F::Wav, 0, 6, 44100, 2,
       {329.63, 6, 5, 12, 6, 0.3, 0}, {}},
      {"song-08", "Updraft", 2, 2, F::WavAdpcm, 0, 8, 44100, 1,
       {293.66, 4, 2, 12, 5, 0.2, 0}, {}},
      {"song-09", "Hover", 2, 3, F::Flac, 0, 20, 44100, 2,
       {392, 1, 7, 14, 1.5, 0.15, 0}, {hover_plain}},
      {"song-10", "Nocturne No. 1", 3, 1, F::Ogg, 0, 15, 44100, 2,
       {220, 1.25, 5, 12, 1.2, 0.05, 0}, {}},
      {"song-11", "Étude in Blue", 3, 2, F::Mp3Cbr, 128, 12, 44100, 2,
       {246.94, 3, 11, 12, 2.5, 0.1, 0}, {etude_synced}},
      {"song-12", "Carrier Wave", 4, 1, F::Mp3Cbr, 320, 5, 44100, 2,
       {440, 8, 1, 12, 8, 0.5, 0}, {}},
      {"song-13", "Noise Floor", 4, 2, F::M4a, 192, 4, 44100, 2,
       {55, 4, 12, 24, 4, 0.8, 0}, {}},
  };
  return s;
}

// Only the slash is replaced, since it would split a name into two directories. Accented letters
// pass through unchanged because no byte of a multi-byte UTF-8 character equals a slash.
std::string safe_name(const std::string& name) {
  std::string out;
  for (char c : name) out.push_back(c == '/' ? '_' : c);
  return out;
}

}  // namespace

const LibraryPlan& library_plan() {
  // A local static is initialised once even when several threads arrive together, and it lives
  // until exit, so references into it can be handed to worker threads.
  static const LibraryPlan plan = build();
  return plan;
}

std::string suffix_of(AudioFormat format) {
  switch (format) {
    case AudioFormat::Mp3Cbr:
    case AudioFormat::Mp3Vbr: return "mp3";
    case AudioFormat::M4a: return "m4a";
    case AudioFormat::Adts: return "aac";
    case AudioFormat::Flac:
    case AudioFormat::Flac24: return "flac";
    case AudioFormat::Ogg: return "ogg";
    case AudioFormat::Wav:
    case AudioFormat::WavAdpcm: return "wav";
  }
  // The switch has no default, which lets the compiler warn about a format added without a suffix;
  // this line is reached only by a value outside the enumeration.
  return "bin";
}

// Expects the suffix in lower case and without its dot, as suffix_of returns it. Anything else,
// "bin" included, falls through to the generic binary type.
std::string content_type_of_suffix(const std::string& suffix) {
  if (suffix == "mp3") return "audio/mpeg";
  if (suffix == "m4a") return "audio/mp4";
  if (suffix == "aac") return "audio/aac";
  if (suffix == "flac") return "audio/flac";
  if (suffix == "ogg") return "audio/ogg";
  if (suffix == "wav") return "audio/x-wav";
  if (suffix == "png") return "image/png";
  if (suffix == "jpg") return "image/jpeg";
  if (suffix == "webp") return "image/webp";
  return "application/octet-stream";
}

namespace {

// The album's folder id must exist in the plan: with no match the result would start with a slash,
// and joining an absolute path to the media root discards the root.
std::string album_dir(const LibraryPlan& plan, const AlbumPlan& album) {
  std::string folder_dir;
  for (const auto& f : plan.folders) {
    if (f.id == album.folder) folder_dir = f.dir;
  }
  return folder_dir + "/" + safe_name(plan.artists[album.artist].name) + "/" +
         safe_name(album.name);
}

}  // namespace

std::string song_rel_path(const LibraryPlan& plan, const SongPlan& song) {
  char track[8];
  // Two digits keep files in track order when sorted by name: track 1 of album-1 becomes
  // "Music/Aurora Lane/Glass Horizons/01 - First Light.mp3".
  std::snprintf(track, sizeof track, "%02d", song.track);
  return album_dir(plan, plan.albums[song.album]) + "/" + track + " - " +
         safe_name(song.title) + "." + suffix_of(song.format);
}

// The extension chosen here also decides how make_image encodes the picture, so the two have to
// agree on the names in use.
std::string cover_rel_path(const LibraryPlan& plan, const AlbumPlan& album) {
  switch (album.cover) {
    case CoverKind::None: return {};
    case CoverKind::Png: return album_dir(plan, album) + "/cover.png";
    case CoverKind::Jpeg: return album_dir(plan, album) + "/folder.jpg";
  }
  return {};
}

}  // namespace vt::testserver
