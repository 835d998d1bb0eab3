/*
 * Declares the records as aggregates with value semantics, each with a static reader, a writer and
 * a memberwise comparison, and templates that turn one record or a list of them into JSON text.
 * The templates need no common base class: they call `serialize` on whatever type they get, and
 * all output is appended to a single string passed down by reference.
 */
#pragma once
// The library records as the server reports them and the front end gets
// them: plain values read from a reply (`deserialize`, which consumes the
// JSON value and throws ReadError) and written as compact JSON with every key
// in declaration order, absent values as null (`serialize`, which appends to
// `out`).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "navidrome/read_error.h"

namespace vt {

// The plain strings have no way to say "absent", while an optional keeps a missing value apart
// from an empty string or a zero, and that difference survives into the written JSON as null.
struct Song {
  std::string id;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> albumId;
  std::optional<std::uint32_t> duration;
  std::optional<std::uint32_t> track;
  std::optional<std::string> coverArt;
  std::optional<std::uint32_t> bitRate;
  std::optional<std::string> suffix;
  std::optional<std::uint32_t> samplingRate;
  std::optional<std::uint32_t> bitDepth;
  std::optional<std::uint64_t> playCount;
  std::optional<std::string> created;
  std::optional<std::string> starred;
  std::optional<std::uint8_t> userRating;

  static Song deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  // Memberwise: two empty optionals are equal, but an empty one differs from one that holds 0 or
  // "".
  bool operator==(const Song&) const = default;
  // The keys `deserialize` reads from an object; it skips every other.
  static std::vector<std::string> member_keys();
};

struct Album {
  std::string id;
  std::string name;
  std::optional<std::string> artist;
  std::optional<std::string> coverArt;
  std::optional<std::uint32_t> songCount;
  std::optional<std::uint32_t> duration;
  // Signed, unlike the counts and durations around it.
  std::optional<std::int32_t> year;

  static Album deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const Album&) const = default;
};

struct Artist {
  std::string id;
  std::string name;
  std::optional<std::string> coverArt;
  std::optional<std::uint32_t> albumCount;
  std::optional<std::string> artistImageUrl;

  static Artist deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const Artist&) const = default;
};

struct Playlist {
  std::string id;
  std::string name;
  std::optional<std::uint32_t> songCount;
  std::optional<std::uint32_t> duration;
  std::optional<std::string> coverArt;
  std::optional<std::string> owner;

  static Playlist deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const Playlist&) const = default;
};

struct Genre {
  std::string value;
  std::optional<std::uint32_t> songCount;
  std::optional<std::uint32_t> albumCount;

  static Genre deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const Genre&) const = default;
};

struct MusicFolder {
  // The initializer matters: a default-constructed folder would otherwise hold an indeterminate
  // number.
  std::uint32_t id = 0;
  std::optional<std::string> name;

  static MusicFolder deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const MusicFolder&) const = default;
};

struct LyricLine {
  // Empty means that the line has no time, which is not the same as 0, the very beginning.
  std::optional<std::uint64_t> start;  // milliseconds
  std::string value;

  static LyricLine deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const LyricLine&) const = default;
};

struct StructuredLyrics {
  bool synced = false;
  std::vector<LyricLine> line;

  static StructuredLyrics deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const StructuredLyrics&) const = default;
};

// Composite records: the embedded record's keys and one list, at one level.

struct AlbumDetail : Album {
  std::vector<Song> song;

  // Hides `Album::deserialize`, so the type named at the call decides whether the songs are read.
  static AlbumDetail deserialize(nlohmann::json&& value);
  // Hides the base function and does not override it: called through an `Album&`, the base version
  // runs and the songs are missing from the output.
  void serialize(std::string& out) const;
  // Compares the Album part first and then the songs, in order.
  bool operator==(const AlbumDetail&) const = default;
};

struct ArtistDetail : Artist {
  std::vector<Album> album;

  static ArtistDetail deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const ArtistDetail&) const = default;
};

struct PlaylistDetail : Playlist {
  std::vector<Song> entry;

  static PlaylistDetail deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const PlaylistDetail&) const = default;
};

struct SearchResult {
  // Three lists side by side and no embedded record, so this type is read and written by an
  // ordinary table and not as a composite.
  std::vector<Artist> artist;
  std::vector<Album> album;
  std::vector<Song> song;

  static SearchResult deserialize(nlohmann::json&& value);
  void serialize(std::string& out) const;
  bool operator==(const SearchResult&) const = default;
};

// A list of records as a command result: "[...]", "[]" when empty.
template <typename R>
void serialize_list(const std::vector<R>& items, std::string& out) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    // The comma goes before each item but the first, so none is left at the end: two items give
    // `[a,b]`, one gives `[a]`.
    if (!first) out += ',';
    first = false;
    item.serialize(out);
  }
  out += ']';
}

// For a vector both overloads match and the more specialized one below is chosen; this one would
// not compile there, as a vector has no `serialize`.
template <typename R>
std::string to_json_text(const R& record) {
  std::string out;
  record.serialize(out);
  return out;
}

template <typename R>
std::string to_json_text(const std::vector<R>& items) {
  // The text starts empty here, whereas `serialize_list` itself keeps what `out` already holds,
  // which lets a caller embed a list in a larger text.
  std::string out;
  serialize_list(items, out);
  return out;
}

}  // namespace vt
