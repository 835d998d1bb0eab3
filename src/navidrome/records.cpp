/*
 * Binds the members of each library record to their JSON keys in one constant table per type and
 * builds both directions of conversion on it. `deserialize` hands the table and the moved JSON
 * value to `record_io`, and `serialize` hands over the same table with the record and the output
 * string, so reading and writing use one set of keys in one order. The detail types have no table
 * of their own: they reuse that of their base record and name the one extra list beside it.
 */
#include "navidrome/records.h"

#include "navidrome/record_io.h"

namespace vt {

using record_io::field;
using record_io::RecordDef;

namespace {

// The number of members stands here three times: as the template argument, in the element text and
// as the length of the list. A new Song member needs all three changed by hand, since the text is
// a plain literal that nothing derives from the list. `Song::member_keys` reads this table as
// well, so a key added here also reaches the callers that trim song replies.
const RecordDef<Song, 16> kSong{"struct Song",
                                "struct Song with 16 elements",
                                {field<Song, &Song::id>("id"),
                                 field<Song, &Song::title>("title"),
                                 field<Song, &Song::artist>("artist"),
                                 field<Song, &Song::album>("album"),
                                 field<Song, &Song::albumId>("albumId"),
                                 field<Song, &Song::duration>("duration"),
                                 field<Song, &Song::track>("track"),
                                 field<Song, &Song::coverArt>("coverArt"),
                                 field<Song, &Song::bitRate>("bitRate"),
                                 field<Song, &Song::suffix>("suffix"),
                                 field<Song, &Song::samplingRate>("samplingRate"),
                                 field<Song, &Song::bitDepth>("bitDepth"),
                                 field<Song, &Song::playCount>("playCount"),
                                 field<Song, &Song::created>("created"),
                                 field<Song, &Song::starred>("starred"),
                                 field<Song, &Song::userRating>("userRating")}};

// Serves Album and AlbumDetail alike: a key added here also appears in the detail record, ahead of
// any change to AlbumDetail itself.
const RecordDef<Album, 7> kAlbum{"struct Album",
                                 "struct Album with 7 elements",
                                 {field<Album, &Album::id>("id"),
                                  field<Album, &Album::name>("name"),
                                  field<Album, &Album::artist>("artist"),
                                  field<Album, &Album::coverArt>("coverArt"),
                                  field<Album, &Album::songCount>("songCount"),
                                  field<Album, &Album::duration>("duration"),
                                  field<Album, &Album::year>("year")}};

// Also the base table of ArtistDetail, whose `album` list is named at the call and not here.
const RecordDef<Artist, 5> kArtist{"struct Artist",
                                   "struct Artist with 5 elements",
                                   {field<Artist, &Artist::id>("id"),
                                    field<Artist, &Artist::name>("name"),
                                    field<Artist, &Artist::coverArt>("coverArt"),
                                    field<Artist, &Artist::albumCount>("albumCount"),
                                    field<Artist, &Artist::artistImageUrl>("artistImageUrl")}};

// Also the base table of PlaylistDetail, so `songCount` is a value of its own here and is not
// computed from the entries.
const RecordDef<Playlist, 6> kPlaylist{"struct Playlist",
                                       "struct Playlist with 6 elements",
                                       {field<Playlist, &Playlist::id>("id"),
                                        field<Playlist, &Playlist::name>("name"),
                                        field<Playlist, &Playlist::songCount>("songCount"),
                                        field<Playlist, &Playlist::duration>("duration"),
                                        field<Playlist, &Playlist::coverArt>("coverArt"),
                                        field<Playlist, &Playlist::owner>("owner")}};

const RecordDef<Genre, 3> kGenre{"struct Genre",
                                 "struct Genre with 3 elements",
                                 {field<Genre, &Genre::value>("value"),
                                  field<Genre, &Genre::songCount>("songCount"),
                                  field<Genre, &Genre::albumCount>("albumCount")}};

const RecordDef<MusicFolder, 2> kMusicFolder{"struct MusicFolder",
                                             "struct MusicFolder with 2 elements",
                                             {field<MusicFolder, &MusicFolder::id>("id"),
                                              field<MusicFolder, &MusicFolder::name>("name")}};

const RecordDef<LyricLine, 2> kLyricLine{"struct LyricLine",
                                         "struct LyricLine with 2 elements",
                                         {field<LyricLine, &LyricLine::start>("start"),
                                          field<LyricLine, &LyricLine::value>("value")}};

const RecordDef<StructuredLyrics, 2> kStructuredLyrics{
    "struct StructuredLyrics",
    "struct StructuredLyrics with 2 elements",
    {field<StructuredLyrics, &StructuredLyrics::synced>("synced"),
     field<StructuredLyrics, &StructuredLyrics::line>("line")}};

const RecordDef<SearchResult, 3> kSearchResult{
    "struct SearchResult",
    "struct SearchResult with 3 elements",
    {field<SearchResult, &SearchResult::artist>("artist"),
     field<SearchResult, &SearchResult::album>("album"),
     field<SearchResult, &SearchResult::song>("song")}};

}  // namespace

// Defines both functions of a type from one table, so a type cannot end up reading by one table
// and writing by another. The tables have internal linkage, which is why these definitions have to
// stand in this file.
#define VT_RECORD_IO(Type, def)                                                                \
  Type Type::deserialize(nlohmann::json&& value) { return record_io::read_record(def, std::move(value)); } \
  void Type::serialize(std::string& out) const { record_io::write_record(def, *this, out); }

// The three detail types are left out of this list because their extra list lies outside the
// table; they go through `read_composite` and `write_composite` below.
VT_RECORD_IO(Song, kSong)
VT_RECORD_IO(Album, kAlbum)
VT_RECORD_IO(Artist, kArtist)
VT_RECORD_IO(Playlist, kPlaylist)
VT_RECORD_IO(Genre, kGenre)
VT_RECORD_IO(MusicFolder, kMusicFolder)
VT_RECORD_IO(LyricLine, kLyricLine)
VT_RECORD_IO(StructuredLyrics, kStructuredLyrics)
VT_RECORD_IO(SearchResult, kSearchResult)

#undef VT_RECORD_IO

std::vector<std::string> Song::member_keys() {
  // Built anew on each call from kSong, so the keys cannot drift from what `deserialize` reads: 16
  // strings from `id` to `userRating`, in table order.
  std::vector<std::string> keys;
  for (const auto& f : kSong.fields) keys.emplace_back(f.key);
  return keys;
}

AlbumDetail AlbumDetail::deserialize(nlohmann::json&& value) {
  // The name is passed separately because kAlbum carries "struct Album": a null in place of the
  // object is then reported as "invalid type: null, expected struct AlbumDetail".
  return record_io::read_composite(kAlbum, "struct AlbumDetail", "song", &AlbumDetail::song,
                                   std::move(value));
}
void AlbumDetail::serialize(std::string& out) const {
  // Key and member must be the pair used in `deserialize` above; otherwise a written record would
  // lose its songs when read back.
  record_io::write_composite(kAlbum, "song", &AlbumDetail::song, *this, out);
}

ArtistDetail ArtistDetail::deserialize(nlohmann::json&& value) {
  // The artist's own keys and `album` are read from the same object, so no artist field may ever
  // be called `album`.
  return record_io::read_composite(kArtist, "struct ArtistDetail", "album", &ArtistDetail::album,
                                   std::move(value));
}
void ArtistDetail::serialize(std::string& out) const {
  record_io::write_composite(kArtist, "album", &ArtistDetail::album, *this, out);
}

PlaylistDetail PlaylistDetail::deserialize(nlohmann::json&& value) {
  // The songs of a playlist lie under `entry`, where an album has them under `song`; the element
  // type is Song in both.
  return record_io::read_composite(kPlaylist, "struct PlaylistDetail", "entry",
                                   &PlaylistDetail::entry, std::move(value));
}
void PlaylistDetail::serialize(std::string& out) const {
  record_io::write_composite(kPlaylist, "entry", &PlaylistDetail::entry, *this, out);
}

}  // namespace vt
