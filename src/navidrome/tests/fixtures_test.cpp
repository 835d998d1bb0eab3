// Real Navidrome replies (the server project's response snapshots), sent
// over HTTP in their wire form and read through the client's records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "navidrome/client.h"
#include "navidrome/records.h"
#include "navidrome/replies.h"
#include "net/tests/support/test_server.h"

namespace vt {
namespace {

using testing::TestReply;
using testing::TestRequest;
using testing::TestServer;

// The snapshots live beside the project, never in it; a clone elsewhere has
// none and skips these tests.
const std::string kSnapshots = std::string(VT_FIXTURES_DIR) + "/navidrome-replies/snapshots";

// Reads the whole file as text. A file that cannot be opened gives an empty string, not an error,
// because streaming from it inserts nothing; the server below relies on that to notice a missing
// snapshot.
std::string fixture(const std::string& name) {
  std::ifstream in(kSnapshots + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The two members depend on their order: client_ is built from server_.url(), so server_ must be
// declared first. Destruction runs in reverse, so the client is gone before the server it talks
// to.
class Fixtures : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running. The error_code overload makes a path that
  // cannot be inspected count as missing instead of throwing.
  void SetUp() override {
    std::error_code ec;
    if (!std::filesystem::is_directory(kSnapshots, ec)) {
      GTEST_SKIP() << "the Navidrome reply snapshots are not there: " << kSnapshots
                   << " is missing (they are kept in ../shared/fixtures beside the project, or where the"
                   << " build setting VANTORIN_FIXTURES_DIR points)";
    }
  }

  // The snapshots hold the inner object; the server wraps it.
  TestServer server_{[](const TestRequest& r) {
    // The snapshot's name travels as the "file" query parameter, so one handler serves every
    // reply.
    std::string body = fixture(r.query_value("file").value_or("missing"));
    // Without this check a mistyped name would be sent as {"subsonic-response":}, which is not
    // JSON, and the failure would look like a parsing fault.
    if (body.empty()) return TestReply::status_only(404);
    // The snapshot is pasted in as text and not parsed first, so the client receives its number
    // spelling, escapes and key order unchanged.
    return TestReply::json("{\"subsonic-response\":" + body + "}");
  }};
  NavidromeClient client_{server_.url(), "admin", "secret"};

  // Reads the member called key inside the envelope as T. An empty key gives the envelope itself,
  // which is how the tests reach "status".
  template <typename T>
  T get(const std::string& file, const std::string& key) {
    return client_.call<T>("fixture", {{"file", file}}, key);
  }
};

TEST_F(Fixtures, EveryReplyWeReadParses) {
  // File names are put together as p + name + s: "License" becomes
  // Responses_License_should_match_.JSON.
  const std::string p = "Responses_";
  const std::string s = "_should_match_.JSON";

  EXPECT_EQ(get<nlohmann::json>(p + "EmptyResponse" + s, "").at("status"), "ok");
  EXPECT_EQ(get<nlohmann::json>(p + "License" + s, "").at("status"), "ok");

  auto folders = get<reply::Folders>(p + "MusicFolders_with_data" + s, "musicFolders").musicFolder;
  EXPECT_EQ(to_json_text(folders), R"([{"id":111,"name":"aaa"},{"id":222,"name":"bbb"}])");
  EXPECT_TRUE(get<reply::Folders>(p + "MusicFolders_without_data" + s, "musicFolders").musicFolder.empty());

  for (const char* name : {"Artist_with_data", "Artist_with_OpenSubsonic_data", "Artist_with_data_and_MBID_and_Sort_Name",
                           "Indexes_with_data"}) {
    // rfind with position 0 is a starts-with test. Only Indexes_with_data keeps its groups under
    // "indexes"; the other three use "artists", and both shapes are read as reply::Artists.
    std::string key = std::string(name).rfind("Indexes", 0) == 0 ? "indexes" : "artists";
    auto artists = get<reply::Artists>(p + name + s, key);
    // The size checks must be ASSERTs: an EXPECT would carry on and index into an empty vector.
    ASSERT_EQ(artists.index.size(), 1u) << name;
    ASSERT_EQ(artists.index[0].artist.size(), 1u) << name;
    EXPECT_EQ(artists.index[0].artist[0].id, "111");
    EXPECT_EQ(artists.index[0].artist[0].name, "aaa");
    EXPECT_EQ(artists.index[0].artist[0].artistImageUrl,
              "https://lastfm.freetls.fastly.net/i/u/300x300/2a96cbd8b46e442fc41c2b86b821562f.png");
  }
  EXPECT_TRUE(get<reply::Artists>(p + "Artist_without_data" + s, "artists").index.empty());
  EXPECT_TRUE(get<reply::Artists>(p + "Indexes_without_data" + s, "indexes").index.empty());

  auto album = get<AlbumDetail>(p + "AlbumWithSongsID3_with_data" + s, "album");
  EXPECT_EQ(album.id, "1");
  EXPECT_EQ(album.name, "album");
  EXPECT_EQ(album.duration, 292u);
  ASSERT_EQ(album.song.size(), 2u);
  // Comparing the whole written text also pins the absent members: albumId, playCount, created and
  // userRating must come out as null, not be dropped or turned into 0.
  EXPECT_EQ(to_json_text(album.song[0]),
            R"({"id":"1","title":"title","artist":"artist","album":"album","albumId":null,"duration":146,)"
            R"("track":1,"coverArt":"1","bitRate":320,"suffix":"flac","samplingRate":44100,"bitDepth":16,)"
            R"("playCount":null,"created":null,"starred":"2016-03-02T20:30:00Z","userRating":null})");
  for (const char* name : {"AlbumWithSongsID3_without_data", "AlbumWithSongsID3_without_data_should_match_OpenSubsonic"}) {
    // The second name already ends in "_should_match_OpenSubsonic", so it takes just "_.JSON";
    // adding s would repeat the "_should_match" part.
    std::string file = p + name + (std::string(name).find("OpenSubsonic") != std::string::npos ? "_.JSON" : s);
    auto empty = get<AlbumDetail>(file, "album");
    EXPECT_TRUE(empty.song.empty()) << name;
  }

  // Songs as the server writes them anywhere (a directory's children).
  for (const char* name : {"Child_with_data", "Child_without_data"}) {
    auto dir = get<nlohmann::json>(p + name + s, "directory");
    // A directory lists its songs under "child". Moving that array under "song" lets reply::Top
    // read it with the same song rules as any other reply.
    auto songs = reply::Top::deserialize(nlohmann::json{{"song", dir.at("child")}}).song;
    ASSERT_FALSE(songs.empty()) << name;
    EXPECT_EQ(songs[0].id, "1");
  }
  auto os_child = get<nlohmann::json>(p + "Child_without_data_should_match_OpenSubsonic_.JSON", "directory");
  // Only the reading is checked here, so an empty child list would pass too.
  EXPECT_NO_THROW(reply::Top::deserialize(nlohmann::json{{"song", os_child.at("child")}}));

  auto playlists = get<reply::playlists::List>(p + "Playlists_with_data" + s, "playlists").playlist;
  // The ids run 111, 333, 222, so reading must not sort the list. A count of 0 stays 0, while a
  // missing cover or owner becomes null.
  EXPECT_EQ(to_json_text(playlists),
            R"([{"id":"111","name":"aaa","songCount":2,"duration":120,"coverArt":"pl-123123123123","owner":"admin"},)"
            R"({"id":"333","name":"ccc","songCount":0,"duration":0,"coverArt":null,"owner":null},)"
            R"({"id":"222","name":"bbb","songCount":0,"duration":0,"coverArt":null,"owner":null}])");
  EXPECT_TRUE(get<reply::playlists::List>(p + "Playlists_without_data" + s, "playlists").playlist.empty());

  auto genres = get<reply::genres::List>(p + "Genres_with_data" + s, "genres").genre;
  EXPECT_EQ(to_json_text(genres),
            R"([{"value":"Rock","songCount":1000,"albumCount":100},{"value":"Reggae","songCount":500,"albumCount":50},)"
            R"({"value":"Pop","songCount":0,"albumCount":0}])");
  EXPECT_TRUE(get<reply::genres::List>(p + "Genres_without_data" + s, "genres").genre.empty());

  // at(0) throws on an empty list, which fails the test; operator[] would be undefined behaviour
  // there.
  EXPECT_EQ(get<reply::Top>(p + "TopSongs_with_data" + s, "topSongs").song.at(0).title, "title");
  EXPECT_TRUE(get<reply::Top>(p + "TopSongs_without_data" + s, "topSongs").song.empty());
  EXPECT_EQ(get<reply::Similar>(p + "SimilarSongs2_with_data" + s, "similarSongs2").song.at(0).id, "1");
  EXPECT_TRUE(get<reply::Similar>(p + "SimilarSongs2_without_data" + s, "similarSongs2").song.empty());

  auto lyrics = get<reply::lyrics::List>(p + "LyricsList_with_data" + s, "lyricsList").structuredLyrics;
  // Unsynced lines have no time, so their start is null and not 0, which would be a real position.
  EXPECT_EQ(to_json_text(lyrics),
            R"([{"synced":true,"line":[{"start":18800,"value":"We're no strangers to love"},)"
            R"({"start":22801,"value":"You know the rules and so do I"}]},)"
            R"({"synced":false,"line":[{"start":null,"value":"We're no strangers to love"},)"
            R"({"start":null,"value":"You know the rules and so do I"}]}])");
  EXPECT_TRUE(get<reply::lyrics::List>(p + "LyricsList_without_data" + s, "lyricsList").structuredLyrics.empty());

  EXPECT_EQ(get<reply::Shares>(p + "Shares_with_data" + s, "shares").share.at(0).url, "http://localhost/p/ABC123");
  EXPECT_EQ(get<reply::Shares>(p + "Shares_with_only_required_fields" + s, "shares").share.at(0).url,
            "http://localhost/s/ABC123");
  EXPECT_TRUE(get<reply::Shares>(p + "Shares_without_data" + s, "shares").share.empty());

  // The legacy album list holds album-shaped songs, not albums: read as
  // songs they carry their ids.
  auto legacy = get<nlohmann::json>(p + "AlbumList_with_OS_data" + s, "albumList");
  EXPECT_EQ(reply::Top::deserialize(nlohmann::json{{"song", legacy.at("album")}}).song.at(0).id, "1");
  EXPECT_TRUE(get<reply::album_list::List>(p + "AlbumList_without_data" + s, "albumList").album.empty());
}

// Runs against its own server, which gives the same failed envelope to any request. As a TEST_F it
// is still skipped when the snapshot directory is absent.
TEST_F(Fixtures, ServerErrorEnvelopeCarriesItsMessage) {
  TestServer failing([](const TestRequest&) {
    // The js delimiter is needed because the text contains )" right after the server version,
    // which would end a plain raw string early.
    return TestReply::json(
        R"js({"subsonic-response":{"status":"failed","version":"1.16.1","type":"navidrome","serverVersion":"0.63.2 (be10f89c)","openSubsonic":true,"error":{"code":40,"message":"Wrong username or password"}}})js");
  });
  NavidromeClient client(failing.url(), "admin", "wrong");
  try {
    client.call<nlohmann::json>("ping", {}, "");
    // Reached only if the call returns normally, so a failed envelope taken for a success fails
    // the test.
    ADD_FAILURE();
  } catch (const NdError& e) {
    // The text is the envelope's message behind a fixed prefix; the code 40 does not appear in it.
    EXPECT_STREQ(e.what(), "server error: Wrong username or password");
  }
}

}  // namespace
}  // namespace vt
