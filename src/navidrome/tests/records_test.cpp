/*
 * Pins down, as exact text, how JSON is read into the records and written back, and the wording of
 * the error when reading fails. Most checks are table rows: a row names a type, the readers table
 * turns that name into a function from JSON text to result text, and the result is compared with
 * the expected string. Failures come back as text starting with "! ", so good and bad input share
 * one column. Two shorter tests work on records built in C++ instead, covering lists and a full
 * write-and-read cycle.
 */
#include "navidrome/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "navidrome/replies.h"

namespace vt {
namespace {

using Json = nlohmann::json;

// Reads `text` as T and writes it back, or gives "! " and the reading error.
template <typename T>
std::string roundtrip(const std::string& text) {
  // Only ReadError becomes text. Input that is not JSON at all makes Json::parse throw its own
  // exception, which passes through and fails the test, so table rows must hold well-formed JSON.
  try {
    T value = T::deserialize(Json::parse(text));
    std::string out;
    value.serialize(out);
    return out;
  } catch (const ReadError& e) {
    return std::string("! ") + e.what();
  }
}

// Reads a wrapper and writes the list it holds.
template <typename W, typename F>
std::function<std::string(const std::string&)> wrapper(F list_of) {
  // The returned function keeps its own copy of list_of, since it is called long after this one
  // has returned. The wrapper itself is not written back; the caller picks which part of it to
  // show, so members left out of that part go unchecked.
  return [list_of](const std::string& text) -> std::string {
    try {
      W value = W::deserialize(Json::parse(text));
      return list_of(value);
    } catch (const ReadError& e) {
      return std::string("! ") + e.what();
    }
  };
}

// Built once, on the first call, and then shared by reference. Names are looked up with at(), so a
// row with a type that is not listed here throws and fails instead of being passed over.
const std::map<std::string, std::function<std::string(const std::string&)>>& readers() {
  static const std::map<std::string, std::function<std::string(const std::string&)>> table = {
      {"Song", roundtrip<Song>},
      {"Album", roundtrip<Album>},
      {"Artist", roundtrip<Artist>},
      {"Playlist", roundtrip<Playlist>},
      {"Genre", roundtrip<Genre>},
      {"MusicFolder", roundtrip<MusicFolder>},
      {"LyricLine", roundtrip<LyricLine>},
      {"StructuredLyrics", roundtrip<StructuredLyrics>},
      {"AlbumDetail", roundtrip<AlbumDetail>},
      {"ArtistDetail", roundtrip<ArtistDetail>},
      {"PlaylistDetail", roundtrip<PlaylistDetail>},
      {"SearchResult", roundtrip<SearchResult>},
      {"album_list::List", wrapper<reply::album_list::List>([](auto& w) { return to_json_text(w.album); })},
      {"Top", wrapper<reply::Top>([](auto& w) { return to_json_text(w.song); })},
      {"Starred", wrapper<reply::Starred>([](auto& w) { return to_json_text(w.song); })},
      {"Artists", wrapper<reply::Artists>([](auto& w) {
         // Joins the artists of all groups into one list and puts the number of groups in front,
         // so that empty groups still show: two groups with one artist between them give "2
         // [{...}]", and one empty group gives "1 []".
         std::vector<Artist> all;
         for (auto& index : w.index) all.insert(all.end(), index.artist.begin(), index.artist.end());
         return std::to_string(w.index.size()) + " " + to_json_text(all);
       })},
      {"Shares", wrapper<reply::Shares>([](auto& w) {
         std::string urls;
         for (auto& share : w.share) urls += "[" + share.url + "]";
         return urls;
       })},
      {"Share", wrapper<reply::Share>([](auto& w) { return w.url; })},
  };
  return table;
}

// One table row. The type must be a key of readers(), and expected is matched character for
// character, so key order and spacing count.
struct Case {
  std::string type;
  std::string input;
  std::string expected;  // written form, or "! " + reading error
};

// What a song with only id "1" and title "T" is written as: all 16 keys in the record's order,
// with null for whatever was absent. Many rows expect it directly, and song_with derives others
// from it.
const std::string kBareSong =
    R"({"id":"1","title":"T","artist":null,"album":null,"albumId":null,"duration":null,"track":null,)"
    R"("coverArt":null,"bitRate":null,"suffix":null,"samplingRate":null,"bitDepth":null,)"
    R"("playCount":null,"created":null,"starred":null,"userRating":null})";

// Gives kBareSong with one member replaced. The value is JSON text, so a string needs its own
// quotes: "255" puts in a number, R"("b")" a string. The key must be one of the 16 below, as no
// others are written out.
std::string song_with(const std::string& key, const std::string& value) {
  auto written = Json::parse(kBareSong);
  written[key] = Json::parse(value);
  std::string out = "{";
  // The order is spelled out because nlohmann::json sorts object keys: a plain dump() would begin
  // with "album", while the record writes "id" first.
  for (const char* k : {"id", "title", "artist", "album", "albumId", "duration", "track", "coverArt", "bitRate",
                        "suffix", "samplingRate", "bitDepth", "playCount", "created", "starred", "userRating"}) {
    // The text starts as a lone "{", so a length of 1 means no member has been written yet and no
    // comma is due.
    if (out.size() > 1) out += ',';
    out += "\"" + std::string(k) + "\":" + written[k].dump();
  }
  return out + "}";
}

// Unknown keys are ignored and names are case-sensitive, so "Title" does not supply title. Of two
// equal keys the later wins. Null equals absence for an optional member but is a type error for a
// required one. Integers must be written as integers: 2.15e2 is refused although it equals 215,
// and the message spells it 215.0. An integer outside the member's range is an invalid value, but
// 18446744073709551616 exceeds 64 bits, so the parser already turns it into a floating point
// number and the error is one of type.
TEST(Records, ReadingAndWriting) {
  // In array form, members are taken by position. Optional ones may be left off the end, so
  // ["1","T"] is a full song, while ["1"] stops at the missing title and reports length 1.
  // LyricLine reports length 1 even for [], because its optional start is passed over before value
  // is found missing. Surplus elements are noticed last: 17 elements with a 5 as title give the
  // type error, not the length error. In written text, control characters are escaped, but é, the
  // emoji and U+2028 (bytes E2 80 A8) stay as raw UTF-8.
  const std::vector<Case> cases = {
      // Object form, presence and key rules.
      {"Song", R"({"id":"1","title":"T"})", kBareSong},
      {"Song", R"({"title":"T","id":"1","Title":"x","isDir":true,"genres":[{"name":"x"}],"replayGain":{},"x":null})",
       kBareSong},
      {"Song", R"({"id":"1","Title":"T"})", "! missing field `title`"},
      {"Song", R"({})", "! missing field `id`"},
      {"Song", R"({"id":"1","artist":5})", "! invalid type: integer `5`, expected a string"},
      {"Song", R"({"id":"1","title":null})", "! invalid type: null, expected a string"},
      {"Song", R"({"id":"1","title":"a","title":"b"})", song_with("title", R"("b")")},
      {"Song", R"({"id":"1","title":"T","artist":null,"starred":"2016-03-02T20:30:00Z"})",
       song_with("starred", R"("2016-03-02T20:30:00Z")")},
      // Number rules.
      {"Song", R"({"id":"1","title":"T","duration":215.0})",
       "! invalid type: floating point `215.0`, expected u32"},
      {"Song", R"({"id":"1","title":"T","duration":2.15e2})",
       "! invalid type: floating point `215.0`, expected u32"},
      {"Song", R"({"id":"1","title":"T","duration":0.1})", "! invalid type: floating point `0.1`, expected u32"},
      {"Song", R"({"id":"1","title":"T","duration":"215"})", R"(! invalid type: string "215", expected u32)"},
      {"Song", R"({"id":"1","title":"T","duration":-1})", "! invalid value: integer `-1`, expected u32"},
      {"Song", R"({"id":"1","title":"T","duration":4294967296})",
       "! invalid value: integer `4294967296`, expected u32"},
      {"Song", R"({"id":"1","title":"T","duration":true})", "! invalid type: boolean `true`, expected u32"},
      {"Song", R"({"id":"1","title":"T","duration":[]})", "! invalid type: sequence, expected u32"},
      {"Song", R"({"id":"1","title":"T","duration":{}})", "! invalid type: map, expected u32"},
      {"Song", R"({"id":"1","title":"T","userRating":255})", song_with("userRating", "255")},
      {"Song", R"({"id":"1","title":"T","userRating":0})", song_with("userRating", "0")},
      {"Song", R"({"id":"1","title":"T","userRating":256})", "! invalid value: integer `256`, expected u8"},
      {"Song", R"({"id":"1","title":"T","playCount":18446744073709551615})",
       song_with("playCount", "18446744073709551615")},
      {"Song", R"({"id":"1","title":"T","playCount":18446744073709551616})",
       "! invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"Song", R"({"id":"1","title":"T","playCount":-9223372036854775808})",
       "! invalid value: integer `-9223372036854775808`, expected u64"},
      // Several faults: the member whose key sorts first wins, and any
      // member fault comes before a missing field.
      {"Song", R"({"id":"1","artist":7})", "! invalid type: integer `7`, expected a string"},
      {"Album", R"({"year":"1999","id":"1","name":"n","artist":3})",
       "! invalid type: integer `3`, expected a string"},
      {"Album", R"({"id":"1","name":"n","year":-1})",
       R"({"id":"1","name":"n","artist":null,"coverArt":null,"songCount":null,"duration":null,"year":-1})"},
      {"Album", R"({"id":"1","name":"n","year":2147483648})", "! invalid value: integer `2147483648`, expected i32"},
      {"Album", R"({"id":"1","name":"n","year":-2147483649})",
       "! invalid value: integer `-2147483649`, expected i32"},
      // Other kinds than object or array.
      {"Song", "5", "! invalid type: integer `5`, expected struct Song"},
      {"Song", "null", "! invalid type: null, expected struct Song"},
      {"Song", R"("x\"y")", R"(! invalid type: string "x\"y", expected struct Song)"},
      {"Album", "false", "! invalid type: boolean `false`, expected struct Album"},
      {"Genre", "1.5", "! invalid type: floating point `1.5`, expected struct Genre"},
      // Array forms.
      {"Song", "[]", "! invalid length 0, expected struct Song with 16 elements"},
      {"Song", R"(["1"])", "! invalid length 1, expected struct Song with 16 elements"},
      {"Song", R"(["1","T"])", kBareSong},
      {"Song", R"(["1","T",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "! invalid length 17, expected fewer elements in array"},
      {"Song", R"(["1",5,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "! invalid type: integer `5`, expected a string"},
      {"LyricLine", "[]", "! invalid length 1, expected struct LyricLine with 2 elements"},
      {"LyricLine", R"([null,"la"])", R"({"start":null,"value":"la"})"},
      {"Genre", "[]", "! invalid length 0, expected struct Genre with 3 elements"},
      {"MusicFolder", "[]", "! invalid length 0, expected struct MusicFolder with 2 elements"},
      {"StructuredLyrics", "[]", R"({"synced":false,"line":[]})"},
      {"Artist", R"(["a","b","c",2,"u"])",
       R"({"id":"a","name":"b","coverArt":"c","albumCount":2,"artistImageUrl":"u"})"},
      // Lyrics.
      {"StructuredLyrics", "{}", R"({"synced":false,"line":[]})"},
      {"StructuredLyrics", R"({"synced":null})", "! invalid type: null, expected a boolean"},
      {"StructuredLyrics", R"({"line":null})", "! invalid type: null, expected a sequence"},
      {"StructuredLyrics", R"({"synced":true,"line":[{"value":"a"},{"start":5,"value":""}],"lang":"eng"})",
       R"({"synced":true,"line":[{"start":null,"value":"a"},{"start":5,"value":""}]})"},
      {"StructuredLyrics", R"({"line":[{"value":"a"},{"start":1}]})", "! missing field `value`"},
      // Music folders.
      {"MusicFolder", R"({"id":"1"})", R"(! invalid type: string "1", expected u32)"},
      {"MusicFolder", R"({"id":null})", "! invalid type: null, expected u32"},
      {"MusicFolder", R"({"name":"x"})", "! missing field `id`"},
      {"MusicFolder", R"({"id":4294967295,"name":null})", R"({"id":4294967295,"name":null})"},
      {"Genre", R"({"value":"<Empty>","songCount":3,"albumCount":1})",
       R"({"value":"<Empty>","songCount":3,"albumCount":1})"},
      {"Playlist", R"({"id":"1","name":"p","public":true,"owner":"admin","songCount":2})",
       R"({"id":"1","name":"p","songCount":2,"duration":null,"coverArt":null,"owner":"admin"})"},
      // Text comes back exactly, escaped as JSON needs.
      {"Genre", R"({"value":"a\"b\\c\nd\u0001é😀\u2028"})", R"({"value":"a\"b\\c\nd\u0001é😀)"
                                                             "\xE2\x80\xA8"
                                                             R"(","songCount":null,"albumCount":null})"},
      {"Genre", R"({"value":"\u0000x"})", R"({"value":"\u0000x","songCount":null,"albumCount":null})"},
      {"Genre", R"({"value":5.5e-7})", "! invalid type: floating point `0.00000055`, expected a string"},
      {"Genre", R"({"value":"tab\there"})", "{\"value\":\"tab\\there\",\"songCount\":null,\"albumCount\":null}"},
      {"Song", R"({"id":"1","title":"T","track":"a\"b\n"})", R"(! invalid type: string "a\"b\n", expected u32)"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the type and input are printed
    // because all rows share this one line.
    EXPECT_EQ(readers().at(c.type)(c.input), c.expected) << c.type << " " << c.input;
  }
}

// A detail record is its base record's keys plus a list, all in one flat object. A list that is
// absent reads as empty, but null is an error. List faults are reported before base faults:
// {"artist":1,"song":[5]} complains about the 5, not the artist. The three detail types refuse the
// array form, while SearchResult and the wrappers accept it.
TEST(Records, CompositesAndWrappers) {
  // Has no braces so that it can serve twice: followed by a "song" list in an album detail, or
  // closed at once as a plain album inside a list.
  const std::string album_keys = R"("id":"1","name":"n","artist":null,"coverArt":null,"songCount":null,)"
                                 R"("duration":null,"year":null)";
  // SearchResult takes its array form in the order artist, album, song, so the album in
  // [[],[{...}]] lands in the second list and the third stays empty; a fourth element is refused.
  // One bad element fails the whole list: Top with a good song and a 5 gives just the error.
  // Starred reads only its songs, so an artist without a name and an album that is a number do no
  // harm. Errors name the bare type, hence "struct List" for album_list::List.
  const std::vector<Case> cases = {
      {"AlbumDetail", R"({"id":"1","name":"n"})", "{" + album_keys + R"(,"song":[]})"},
      {"AlbumDetail", R"({"song":[{"id":"s","title":"t"}],"name":"n","id":"1"})",
       "{" + album_keys + R"(,"song":[{"id":"s","title":"t","artist":null,"album":null,"albumId":null,)"
                          R"("duration":null,"track":null,"coverArt":null,"bitRate":null,"suffix":null,)"
                          R"("samplingRate":null,"bitDepth":null,"playCount":null,"created":null,)"
                          R"("starred":null,"userRating":null}]})"},
      {"AlbumDetail", R"({"id":"1","name":"n","song":null})", "! invalid type: null, expected a sequence"},
      {"AlbumDetail", R"({"song":[{"id":"s"}]})", "! missing field `title`"},
      {"AlbumDetail", R"({"artist":1,"song":[5]})", "! invalid type: integer `5`, expected struct Song"},
      {"AlbumDetail", R"({"id":"1","song":[]})", "! missing field `name`"},
      {"AlbumDetail", "{}", "! missing field `id`"},
      {"AlbumDetail", "[]", "! invalid type: sequence, expected struct AlbumDetail"},
      {"ArtistDetail", "[]", "! invalid type: sequence, expected struct ArtistDetail"},
      {"PlaylistDetail", "[]", "! invalid type: sequence, expected struct PlaylistDetail"},
      {"AlbumDetail", "null", "! invalid type: null, expected struct AlbumDetail"},
      {"ArtistDetail", R"({"id":"a","name":"A","album":[{"id":"1","name":"n"}],"musicBrainzId":"x"})",
       R"({"id":"a","name":"A","coverArt":null,"albumCount":null,"artistImageUrl":null,"album":[{)" + album_keys +
           "}]}"},
      {"PlaylistDetail", R"({"id":"p","name":"P","entry":[]})",
       R"({"id":"p","name":"P","songCount":null,"duration":null,"coverArt":null,"owner":null,"entry":[]})"},
      {"SearchResult", "{}", R"({"artist":[],"album":[],"song":[]})"},
      {"SearchResult", R"({"song":[5],"artist":[5]})", "! invalid type: integer `5`, expected struct Artist"},
      {"SearchResult", R"({"song":[5],"album":null})", "! invalid type: null, expected a sequence"},
      {"SearchResult", "null", "! invalid type: null, expected struct SearchResult"},
      {"SearchResult", R"([[],[{"id":"1","name":"n"}]])", R"({"artist":[],"album":[{)" + album_keys + R"(}],"song":[]})"},
      {"SearchResult", "[[],[],[],[]]", "! invalid length 4, expected fewer elements in array"},
      {"album_list::List", "{}", "[]"},
      {"album_list::List", R"({"album":[{"id":"1","name":"n"}],"extra":5})", "[{" + album_keys + "}]"},
      {"album_list::List", "null", "! invalid type: null, expected struct List"},
      {"album_list::List", R"({"album":null})", "! invalid type: null, expected a sequence"},
      {"album_list::List", R"([[{"id":"1","name":"n"}]])", "[{" + album_keys + "}]"},
      {"album_list::List", "[]", "[]"},
      {"album_list::List", "[[],[]]", "! invalid length 2, expected fewer elements in array"},
      {"Top", R"({"song":[{"id":"1","title":"a"},5]})", "! invalid type: integer `5`, expected struct Song"},
      {"Top", "5", "! invalid type: integer `5`, expected struct Top"},
      {"Starred", R"({"artist":[{"id":"a"}],"album":[5]})", "[]"},
      {"Artists", R"({"ignoredArticles":"The","index":[{"name":"A"},{"artist":[{"id":"a","name":"A"}]}]})",
       R"(2 [{"id":"a","name":"A","coverArt":null,"albumCount":null,"artistImageUrl":null}])"},
      {"Artists", R"({"lastModified":1})", "0 []"},
      {"Artists", R"({"index":[{"artist":5}]})", "! invalid type: integer `5`, expected a sequence"},
      {"Artists", R"({"index":[[]]})", "1 []"},
      {"Shares", "{}", ""},
      {"Shares", R"({"share":[{"url":"http://x/p/1","id":"1"},{"url":"u2"}]})", "[http://x/p/1][u2]"},
      {"Shares", R"({"share":[{"id":"1"}]})", "! missing field `url`"},
      {"Shares", R"({"share":[{"url":null}]})", "! invalid type: null, expected a string"},
      {"Shares", "true", "! invalid type: boolean `true`, expected struct Shares"},
      {"Share", "[]", "! invalid length 0, expected struct Share with 1 element"},
      {"Share", R"(["u"])", "u"},
      {"Share", R"(["u",1])", "! invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // For the wrapper rows this compares the text made by the picking function in readers(), which
    // is why expectations such as "0 []" or "u" are not the wrapper's own JSON.
    EXPECT_EQ(readers().at(c.type)(c.input), c.expected) << c.type << " " << c.input;
  }
}

// Covers the list form of to_json_text directly: elements keep the vector's order, and an empty
// vector still gives a valid array.
TEST(Records, ListsAreWrittenAsArrays) {
  EXPECT_EQ(to_json_text(std::vector<Song>{}), "[]");
  // The second folder has no name, and its key must still be written, as null.
  std::vector<MusicFolder> folders{{1, "Music"}, {2, std::nullopt}};
  EXPECT_EQ(to_json_text(folders), R"([{"id":1,"name":"Music"},{"id":2,"name":null}])");
}

// Compares records instead of text, so it holds whatever escapes the writer chooses. Members not
// set here must also come back unset for the two songs to be equal.
TEST(Records, WrittenTextReadsBackToTheSameRecord) {
  Song song;
  // A control character, a quote, a backslash and a slash: the first three are not allowed bare
  // inside a JSON string.
  song.id = "tr-\x01\"\\/";
  song.title = "Ünïcödé \U0001F3B5 tab\there";
  song.duration = 4294967295u;
  // The largest 64-bit value. Passing through a double anywhere on the way would round it to
  // 18446744073709551616 and break the comparison.
  song.playCount = 18446744073709551615ull;
  // Zero is a set value and must not come back as an absent rating.
  song.userRating = 0;
  std::string text = to_json_text(song);
  EXPECT_EQ(Song::deserialize(Json::parse(text)), song);
}

}  // namespace
}  // namespace vt
