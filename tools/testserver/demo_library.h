#pragma once
// The fixed demo library: which songs, albums and covers exist, and how each
// audio file and image is made. Media generation and the catalogue both read
// this table, so the metadata served always matches the files on disk.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::testserver {

enum class AudioFormat { Mp3Cbr, Mp3Vbr, M4a, Adts, Flac, Flac24, Ogg, Wav, WavAdpcm };

// A plucked tone sequence: note n (counted from the start of the piece)
// has frequency base * 2^((n*step mod span)/12) and decays with `decay`.
struct Melody {
  double base_hz = 220;
  double notes_per_sec = 2;
  int step = 5;
  int span = 12;
  double decay = 3;
  double harmonic = 0.3;
  // Seconds into the piece at which this file starts; two files cut from
  // one piece at a note boundary play seamlessly one after the other.
  double offset_s = 0;
};

struct LyricLinePlan {
  std::optional<std::int64_t> start_ms;
  std::string value;
};

struct LyricsPlan {
  bool synced = false;
  std::string lang;
  std::int64_t offset_ms = 0;
  std::vector<LyricLinePlan> lines;
};

struct FolderPlan {
  int id;
  std::string name;
  std::string dir;  // directory under the media root
};

struct ArtistPlan {
  std::string id;
  std::string name;
};

enum class CoverKind { None, Png, Jpeg };

struct AlbumPlan {
  std::string id;
  std::string name;
  std::size_t artist;  // index into artists
  int folder;          // FolderPlan::id
  int year;
  std::string genre;
  CoverKind cover = CoverKind::None;
  std::string cover_source;  // lavfi source graph of the cover image
  std::string created;       // RFC 3339
};

struct SongPlan {
  std::string id;
  std::string title;
  std::size_t album;  // index into albums
  int track;
  AudioFormat format;
  int bitrate_kbps;  // for the lossy encoders; 0 = encoder default
  double seconds;
  int sample_rate;
  int channels;
  Melody melody;
  std::vector<LyricsPlan> lyrics;
};

struct LibraryPlan {
  std::vector<FolderPlan> folders;
  std::vector<ArtistPlan> artists;
  std::vector<AlbumPlan> albums;
  std::vector<SongPlan> songs;
};

const LibraryPlan& library_plan();

std::string suffix_of(AudioFormat format);
std::string content_type_of_suffix(const std::string& suffix);

// File of a song relative to the media root: "<folder>/<artist>/<album>/NN - Title.ext".
std::string song_rel_path(const LibraryPlan& plan, const SongPlan& song);
// Cover image relative to the media root, or empty when the album has none.
std::string cover_rel_path(const LibraryPlan& plan, const AlbumPlan& album);

}  // namespace vt::testserver
