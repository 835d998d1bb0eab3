/*
 * Checks the trimmed parse against the full parse. One test sends the same reply bodies through
 * the client's reading steps both ways and compares the outcomes as text, errors included. The
 * other calls parse_trimmed directly with a small path and compares the tree with a full parse
 * from which the expected members were erased by hand.
 */
#include "navidrome/trimmed_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navidrome/envelope.h"
#include "navidrome/json_text.h"
#include "navidrome/replies.h"

namespace vt {
namespace {

using Json = nlohmann::json;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The result is pasted in as raw text, so a case can put broken JSON inside a well-formed wrapper.
std::string envelope(const std::string& result) {
  return R"({"subsonic-response":{"status":"ok","version":"1.16.1","searchResult3":)" + result + "}}";
}

// A page of songs read as the client reads it, or "! " and the error.
std::string read_songs(const std::string& body, bool trimmed) {
  // A null pointer in place of the kept members asks read_envelope for the full parse.
  static const KeptMembers kept = reply::Result3::kept_members();
  try {
    Json member = read_envelope(bytes(body), "searchResult3", trimmed ? &kept : nullptr);
    return to_json_text(reply::Result3::deserialize(std::move(member)).song);
  } catch (const NdError& e) {
    // Errors become text too, so two failing reads count as equal only if their messages match.
    return std::string("! ") + e.what();
  } catch (const ReadError& e) {
    return std::string("! ") + e.what();
  }
}

TEST(TrimmedParse, ReadsEveryReplyAsTheFullParseDoes) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"members of every kind left out",
       envelope(R"({"song":[{"id":"a","isDir":false,"title":"A","genres":[{"name":"Rock"}],"replayGain":{},
          "size":12,"bpm":1.5,"comment":null,"duration":30,"artists":[{"id":"x","name":"\u00e9"}],
          "playCount":4,"starred":"2024-01-01T00:00:00Z"},{"id":"b","title":"B","moods":[[[]]]}]})")},
      {"a kept key repeated: the later wins", envelope(R"({"song":[{"id":"a","title":"A","title":"B"}]})")},
      {"a left-out key repeated", envelope(R"({"song":[{"id":"a","genres":1,"title":"A","genres":[2]}]})")},
      {"a kept key of the wrong type", envelope(R"({"song":[{"id":"a","title":7,"path":"p"}]})")},
      {"a kept number out of range", envelope(R"({"song":[{"id":"a","title":"A","userRating":300}]})")},
      {"a required key missing", envelope(R"({"song":[{"title":"A","path":"p"}]})")},
      {"a song in array form", envelope(R"({"song":[["a","A",null,"al"]]})")},
      {"the wrapper in array form", envelope(R"([[{"id":"a","title":"A","path":"p"}]])")},
      {"songs that are not a list", envelope(R"({"song":{"id":"a","title":"A","path":"p"}})")},
      {"a song that is not an object", envelope(R"({"song":[5]})")},
      {"the same path inside a left-out member",
       envelope(R"({"song":[{"id":"a","title":"A","x":{"song":[{"id":"b","path":"p"}]}}]})")},
      {"no songs", envelope(R"({"song":[]})")},
      {"no song key", envelope("{}")},
      {"a broken value inside a left-out member", envelope(R"({"song":[{"id":"a","title":"A","genres":[1,}]})")},
      {"text after the value", envelope(R"({"song":[{"id":"a","title":"A"}]})") + " x"},
      {"cut short", envelope(R"({"song":[{"id":"a","title":"A","path":"p)")},
      {"a byte-order mark", "\xEF\xBB\xBF" + envelope(R"({"song":[]})")},
      {"a failed envelope",
       R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong username"}}})"},
      {"no envelope", R"({"song":[{"id":"a","title":"A"}]})"},
  };
  // The full parse supplies the expected value, so a case passes when both ways agree, whether
  // they give songs or an error.
  for (const auto& [name, body] : cases) {
    EXPECT_EQ(read_songs(body, true), read_songs(body, false)) << name;
  }
}

TEST(TrimmedParse, LeavesOutOnlyTheUnnamedMembersOfTheObjectsOnThePath) {
  // The path reads: member "r", its member "song", then every element of that array.
  const KeptMembers kept{{std::string("r"), std::string("song"), std::nullopt}, {"id", "title"}};
  const std::string text =
      R"({"r":{"song":[{"id":"a","path":"p","title":"A","genres":[{"id":"g"}]},["id","path"]],
          "album":[{"id":"b","path":"q"}],"path":"top"},"song":[{"id":"c","path":"r"}]})";
  // Of the two elements of r.song only the object loses members; the array ["id","path"] stays
  // whole. The "path" members in r, in album and in the top-level song lie off the trimmed place
  // and must survive.
  Json trimmed = parse_trimmed(bytes(text), kept);
  Json full = Json::parse(text);
  full["r"]["song"][0].erase("path");
  full["r"]["song"][0].erase("genres");
  EXPECT_EQ(trimmed, full);

  // The syntax error sits inside a member that would be left out, yet the whole text is still
  // refused.
  EXPECT_TRUE(parse_trimmed(bytes(R"({"r":{"song":[{"path":[1,}]}})"), kept).is_discarded());
  // The path starts with an object key, so a root array matches nothing and comes through
  // unchanged.
  EXPECT_EQ(parse_trimmed(bytes("[1,2]"), kept), Json::parse("[1,2]"));
}

}  // namespace
}  // namespace vt
