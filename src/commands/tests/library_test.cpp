// The library commands through the command registry against a scripted
// server: the requests' own query pairs in order, the answers' JSON, the
// merging over music folders and the failures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "base/tests/desktop_test_app.h"
#include "commands/library.h"
#include "core/app_state.h"
#include "navidrome/client.h"
#include "net/tests/support/test_server.h"

namespace vt {
namespace {

using nlohmann::json;
using testing::TestReply;
using testing::TestRequest;
using testing::TestServer;

// Checks what the library commands send and what they make of the replies, with an in-process HTTP
// server whose answers each test writes into script_. A call to invoke goes through the registry
// to the client, the server's handler looks up the endpoint in script_, and the command's JSON
// text comes back for comparison as a plain string. Afterwards requests() gives the traffic in
// order, reduced by describe to endpoint and own parameters. Replies are built from small helpers
// in pairs, one for what the server sends and one for what the page should get. The lyrics tests
// add a second scripted server for the public services.
std::string ok(const std::string& key, const std::string& value) {
  return R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"navidrome",")" + key + "\":" + value +
         "}}";
}
// A refusal in the server's envelope. Commands report it as "server error: " and this message; the
// code is not part of that text. The message goes in unescaped, so it must not contain quotes or
// backslashes.
std::string failed(const std::string& message) {
  return R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":70,"message":")" + message +
         "\"}}}";
}
// A success without any payload. That is enough for edits that answer null, but a command that
// needs data must report the missing field.
const std::string kEmptyOk = R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})";

// One request as the test compares it: the endpoint and its own pairs,
// still form-encoded, after the six authentication pairs.
std::string describe(const TestRequest& r) {
  auto pairs = r.query_pairs();
  // Keeps what follows "/rest/", so "/rest/getAlbum" becomes "getAlbum".
  std::string out = r.path().substr(std::string("/rest/").size());
  const char* auth[] = {"u", "t", "s", "v", "c", "f"};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The first six pairs are checked by name and left out of the text, since their values are not
    // what the tests compare. A request with pairs u, t, s, v, c, f, id is described as
    // "getAlbum?id=1".
    if (i < 6) {
      EXPECT_EQ(pairs[i].first, auth[i]) << r.target;
      continue;
    }
    // Pair 6 is the first of the command's own and takes the question mark; later ones take an
    // ampersand. With no own pairs the result is the bare endpoint.
    out += (i == 6 ? "?" : "&") + pairs[i].first + "=" + pairs[i].second;
  }
  return out;
}

// The server's answer to one request: by endpoint, and for folder-scoped
// endpoints by musicFolderId ("" when none).
using Script = std::map<std::string, std::function<std::string(const std::string& folder)>>;

// Holds a scripted server, an app and its shared state. Nobody is signed in after SetUp, so a test
// that expects requests calls sign_in first.
class LibraryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<AppState>();
    app_.manage(state_);
  }

  // Places a client straight into the state without nd_login, so no sign-in request is counted.
  void sign_in() { state_->current_client.set(NavidromeClient(server_.url(), "alice", "secret")); }

  // The command's JSON text, or "! " and its error text.
  std::string invoke(const std::string& name, json args) {
    std::promise<CommandResult> answered;
    auto result = answered.get_future();
    // Arguments arrive as JSON text from the page; parsing keeps whole
    // numbers unsigned the way the page bridge delivers them.
    bool known = invoke_handler(app_, Invocation{name, json::parse(args.dump()), [&answered](CommandResult r) {
                                                   answered.set_value(std::move(r));
                                                 }});
    EXPECT_TRUE(known) << name;
    if (!known) return "! unknown";
    // Running out of time gives an error text instead of blocking, so the comparison in the test
    // fails with a readable value.
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "! no answer";
    auto r = result.get();
    return r.is_error() ? "! " + r.text() : r.text();
  }

  // Describes the whole traffic so far, oldest first. Since describe checks the authentication
  // pairs, each call checks them again for all of it.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(describe(r));
    return out;
  }

  // Declared before server_, whose handler reads it: members are destroyed in reverse order, so
  // the script is still there while the server shuts down.
  Script script_;
  // The script is looked up when a request arrives, so a test can replace a reply between two
  // commands. An endpoint without a script answers 404, which makes an unexpected request show up
  // as an error.
  TestServer server_{[this](const TestRequest& r) {
    std::string endpoint = r.path().substr(std::string("/rest/").size());
    auto it = script_.find(endpoint);
    if (it == script_.end()) return TestReply::status_only(404);
    // A request without musicFolderId reaches the script as an empty folder, which lets a test
    // tell it from a folder-scoped one.
    return TestReply::json(it->second(r.query_value("musicFolderId").value_or("")));
  }};
  testing::DesktopTestApp app_;
  std::shared_ptr<AppState> state_;
};

// The least the server may send for an album. album_out is the matching answer to the page.
std::string album(const std::string& id) { return R"({"id":")" + id + R"(","name":"Album )" + id + "\"}"; }
// What the page gets for album(id): the absent fields are present as null. Answers are compared as
// text, so the order of the keys matters here as well.
std::string album_out(const std::string& id) {
  return R"({"id":")" + id + R"(","name":"Album )" + id +
         R"(","artist":null,"coverArt":null,"songCount":null,"duration":null,"year":null})";
}
// A song with id and title alone; song_out spells out the other fourteen fields as null.
std::string song(const std::string& id) { return R"({"id":")" + id + R"(","title":"Song )" + id + "\"}"; }
std::string song_out(const std::string& id) {
  return R"({"id":")" + id + R"(","title":"Song )" + id +
         R"(","artist":null,"album":null,"albumId":null,"duration":null,"track":null,"coverArt":null,"bitRate":null,"suffix":null,"samplingRate":null,"bitDepth":null,"playCount":null,"created":null,"starred":null,"userRating":null})";
}
// Unlike the album and song helpers, the name is given separately, because the artist tests depend
// on sorting by it.
std::string artist(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name + "\"}";
}
std::string artist_out(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","coverArt":null,"albumCount":null,"artistImageUrl":null})";
}

// Joins the items into a JSON array; `item` is one of the *_out helpers. No ids give "[]".
template <typename F>
std::string list(const std::vector<std::string>& ids, F item) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + item(ids[i]);
  return out + "]";
}

TEST_F(LibraryCommands, AlbumsOverFoldersAreCutToTheSize) {
  sign_in();
  // Each folder has two albums, so the two together exceed the size of 3 asked for below.
  script_["getAlbumList2"] = [](const std::string& folder) {
    if (folder == "7") return ok("albumList2", R"({"album":[)" + album("a1") + "," + album("a2") + "]}");
    return ok("albumList2", R"({"album":[)" + album("b1") + "," + album("b2") + "]}");
  };
  // Folders are merged in the order given, 7 before 3: a1, a2, b1, b2, then cut to 3, which drops
  // b2.
  EXPECT_EQ(invoke("nd_get_albums", {{"listType", "alphabeticalByName"}, {"offset", 20}, {"size", 3},
                                     {"folders", {7, 3}}}),
            list({"a1", "a2", "b1"}, album_out));
  // Both folders are asked with the full size and offset. The size is not divided among them; the
  // cut happens after merging.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "getAlbumList2?type=alphabeticalByName&size=3&offset=20&musicFolderId=7",
                            "getAlbumList2?type=alphabeticalByName&size=3&offset=20&musicFolderId=3"}));

  // Size 0 always yields nothing; no folders means one request without one.
  EXPECT_EQ(invoke("nd_get_albums", {{"listType", ""}, {"offset", 0}, {"size", 0}, {"folders", nullptr}}), "[]");
  EXPECT_EQ(requests().back(), "getAlbumList2?type=&size=0&offset=0");
}

TEST_F(LibraryCommands, SongPagesOfEveryFolderAreKept) {
  sign_in();
  script_["search3"] = [](const std::string& folder) {
    // The song id carries the folder, so "s4" comes from folder 4 and "s" from a request without
    // one. The artist is there to show that only songs are taken from the search reply.
    return ok("searchResult3", R"({"artist":[{"id":"ignored"}],"song":[)" + song("s" + folder) + "]}");
  };
  // The same folder twice means two requests and both results kept: song pages are neither cut nor
  // freed of repeats.
  EXPECT_EQ(invoke("nd_get_songs", {{"offset", 500}, {"size", 200}, {"folders", {4, 4}}}),
            list({"s4", "s4"}, song_out));
  // An empty folder list behaves like a missing one, as the next call shows: one request without
  // musicFolderId.
  EXPECT_EQ(invoke("nd_get_songs", {{"offset", 0}, {"size", 200}, {"folders", json::array()}}), list({"s"}, song_out));
  EXPECT_EQ(invoke("nd_get_songs", {{"offset", 0}, {"size", 1}}), list({"s"}, song_out));
  auto sent = requests();
  // Fatal, because the checks below index up to the fourth request.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "search3?query=&songCount=200&songOffset=500&artistCount=0&albumCount=0&musicFolderId=4");
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[2], "search3?query=&songCount=200&songOffset=0&artistCount=0&albumCount=0");
  EXPECT_EQ(sent[3], "search3?query=&songCount=1&songOffset=0&artistCount=0&albumCount=0");
}

TEST_F(LibraryCommands, SongsByGenre) {
  sign_in();
  script_["getSongsByGenre"] = [](const std::string& folder) {
    // A payload without a song list counts as no songs, not as an error, so folder 2's song still
    // comes through.
    if (folder == "1") return ok("songsByGenre", "{}");
    return ok("songsByGenre", R"({"song":[)" + song("g" + folder) + "]}");
  };
  // The leading blank and the ampersand must survive as part of the genre: the blank is sent as +,
  // & as %26 and ö as its two UTF-8 bytes.
  EXPECT_EQ(invoke("nd_get_songs_by_genre",
                   {{"genre", " Rock & Röll"}, {"offset", 10}, {"size", 50}, {"folders", {1, 2}}}),
            list({"g2"}, song_out));
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "getSongsByGenre?genre=+Rock+%26+R%C3%B6ll&count=50&offset=10&musicFolderId=1",
                            "getSongsByGenre?genre=+Rock+%26+R%C3%B6ll&count=50&offset=10&musicFolderId=2"}));
}

TEST_F(LibraryCommands, SearchMergesFoldersWithoutRepeats) {
  sign_in();
  script_["search3"] = [](const std::string& folder) {
    if (folder == "1") {
      return ok("searchResult3", R"({"artist":[)" + artist("r1", "One") + "," + artist("r2", "Two") +
                                     R"(],"album":[)" + album("al1") + R"(],"song":[)" + song("s1") + "]}");
    }
    // Folder 2 repeats r2 and s1 from folder 1. It also has R1, whose id differs from r1 only in
    // case.
    return ok("searchResult3", R"({"artist":[)" + artist("r2", "Two") + "," + artist("R1", "one") + "," +
                                   artist("r3", "Three") + R"(],"song":[)" + song("s1") + "," + song("s2") + "," +
                                   song("s3") + "]}");
  };
  // Songs show why repeats go before the cut: the folders give s1, s1, s2, s3, which becomes s1,
  // s2, s3 and then s1, s2. Cutting to 2 first would leave s1 alone. Each of the three lists has
  // its own limit of 2. The leading blanks of the query are sent as typed.
  EXPECT_EQ(invoke("nd_search", {{"query", "  björk"}, {"count", 2}, {"folders", {1, 2}}}),
            R"({"artist":[)" + artist_out("r1", "One") + "," + artist_out("r2", "Two") + R"(],"album":[)" +
                album_out("al1") + R"(],"song":[)" + song_out("s1") + "," + song_out("s2") + "]}");
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "search3?query=++bj%C3%B6rk&songCount=2&albumCount=2&artistCount=2&musicFolderId=1",
                            "search3?query=++bj%C3%B6rk&songCount=2&albumCount=2&artistCount=2&musicFolderId=2"}));

  // Count 0 empties every list, whatever the server sends.
  EXPECT_EQ(invoke("nd_search", {{"query", "x"}, {"count", 0}, {"folders", {1}}}),
            R"({"artist":[],"album":[],"song":[]})");
  // A reply without any of the three lists still gives the page all three, empty.
  script_["search3"] = [](const std::string&) { return ok("searchResult3", "{}"); };
  EXPECT_EQ(invoke("nd_search", {{"query", "x"}, {"count", 5}}), R"({"artist":[],"album":[],"song":[]})");
}

TEST_F(LibraryCommands, ArtistsAreSortedByNameAndRepeatsDropped) {
  sign_in();
  // Artists arrive grouped under index letters that the answer drops. The "#" group has no artist
  // list at all and must count as empty.
  script_["getArtists"] = [](const std::string& folder) {
    if (folder == "1") {
      return ok("artists", R"({"ignoredArticles":"The","index":[{"name":"A","artist":[)" + artist("a", "abba") +
                               R"(]},{"name":"X-Z","artist":[)" + artist("z", "Zappa") + "]}]}");
    }
    return ok("artists", R"({"index":[{"name":"#"},{"name":"A","artist":[)" + artist("a", "abba") + "," +
                             artist("A2", "ABBA") + R"(]},{"name":"E","artist":[)" + artist("e", "Étienne") +
                             "]}]}");
  };
  // Merged in folder order the ids are a, z, a, A2, e. Sorting by lower-cased name brings both a's
  // together and keeps A2 behind them, so the repeat is dropped and a, A2, z, e remain. A2 stays
  // although its name differs only in case, because its id is different.
  EXPECT_EQ(invoke("nd_get_artists", {{"folders", {1, 2}}}),
            "[" + artist_out("a", "abba") + "," + artist_out("A2", "ABBA") + "," + artist_out("z", "Zappa") + "," +
                artist_out("e", "Étienne") + "]");
  EXPECT_EQ(requests(), (std::vector<std::string>{"getArtists?musicFolderId=1", "getArtists?musicFolderId=2"}));
  // Without folders the script's second branch answers, so z is missing here.
  EXPECT_EQ(invoke("nd_get_artists", json::object()),
            "[" + artist_out("a", "abba") + "," + artist_out("A2", "ABBA") + "," + artist_out("e", "Étienne") + "]");
  EXPECT_EQ(requests().back(), "getArtists");
}

TEST_F(LibraryCommands, AFailingFolderFailsTheWholeCommand) {
  sign_in();
  // Builds a reply that succeeds for the other folders and refuses folder 2. The inner lambda
  // copies key and value, since it is kept in script_ after this call has returned.
  auto second_fails = [](const std::string& key, const std::string& value) {
    return [key, value](const std::string& folder) {
      return folder == "2" ? failed("Library 2 not found or not accessible") : ok(key, value);
    };
  };
  script_["getAlbumList2"] = second_fails("albumList2", R"({"album":[)" + album("a") + "]}");
  script_["search3"] = second_fails("searchResult3", R"({"song":[)" + song("s") + "]}");
  script_["getSongsByGenre"] = second_fails("songsByGenre", R"({"song":[)" + song("s") + "]}");
  script_["getArtists"] = second_fails("artists", R"({"index":[{"artist":[)" + artist("a", "A") + "]}]}");
  const std::vector<std::pair<std::string, json>> calls = {
      {"nd_get_albums", {{"listType", "newest"}, {"offset", 0}, {"size", 10}}},
      {"nd_get_songs", {{"offset", 0}, {"size", 10}}},
      {"nd_get_songs_by_genre", {{"genre", "Pop"}, {"offset", 0}, {"size", 10}}},
      {"nd_search", {{"query", "q"}, {"count", 10}}},
      {"nd_get_artists", json::object()},
  };
  // Taken by value, so that the folders can be added to a copy while `calls` stays const.
  for (auto [name, args] : calls) {
    auto before = server_.request_count();
    args["folders"] = {1, 2, 3};
    // Folder 1 had already answered with good data, yet nothing of it is returned: the command
    // gives the error alone.
    EXPECT_EQ(invoke(name, args), "! server error: Library 2 not found or not accessible") << name;
    // The third folder is never asked.
    EXPECT_EQ(server_.request_count() - before, 2u) << name;
  }
  // A body that is not JSON is reported as a network error, unlike a refusal in a well-formed
  // envelope.
  script_["getArtists"] = [](const std::string& folder) -> std::string {
    return folder == "2" ? "not json" : ok("artists", "{}");
  };
  EXPECT_EQ(invoke("nd_get_artists", {{"folders", {1, 2}}}), "! network error: error decoding response body");
}

// Every command but the sign-in needs a signed-in client; argument errors
// come first, and nothing is sent.
TEST_F(LibraryCommands, NothingIsSentBeforeSignIn) {
  // The arguments here are complete and valid, so the missing client is the one thing left to fail
  // on.
  const std::vector<std::pair<std::string, json>> calls = {
      {"nd_get_albums", {{"listType", "newest"}, {"offset", 0}, {"size", 10}, {"folders", {1, 2}}}},
      {"nd_get_songs", {{"offset", 0}, {"size", 10}}},
      {"nd_get_songs_by_genre", {{"genre", "Pop"}, {"offset", 0}, {"size", 10}}},
      {"nd_search", {{"query", "q"}, {"count", 10}}},
      {"nd_get_artists", {{"folders", {3}}}},
      {"nd_get_album", {{"id", "1"}}},
      {"nd_get_artist", {{"id", "1"}}},
      {"nd_get_playlist", {{"id", "1"}}},
      {"nd_get_playlists", json::object()},
      {"nd_get_genres", json::object()},
      {"nd_get_music_folders", json::object()},
      {"nd_get_starred", json::object()},
      {"nd_get_top_songs", {{"artist", "A"}, {"count", 5}}},
      {"nd_get_similar", {{"id", "1"}, {"count", 5}}},
      {"nd_set_starred", {{"id", "1"}, {"starred", true}}},
      {"nd_create_playlist", {{"name", "P"}}},
      {"nd_add_to_playlist", {{"playlistId", "p"}, {"songId", "s"}}},
      {"nd_update_playlist", {{"playlistId", "p"}}},
      {"nd_remove_from_playlist", {{"playlistId", "p"}, {"index", 0}}},
      {"nd_delete_playlist", {{"id", "p"}}},
      {"nd_scrobble", {{"id", "1"}, {"submission", false}}},
      {"nd_set_rating", {{"id", "1"}, {"rating", 3}}},
      {"nd_create_share", {{"id", "1"}}},
      {"nd_get_lyrics", {{"songId", "1"}, {"artist", "A"}, {"title", "T"}, {"album", ""}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(invoke(name, args), "! not logged in") << name;
  // Comparing with rfind at position 0 tests the start of the text: the argument's name must
  // match, the rest of the message is left open.
  EXPECT_EQ(invoke("nd_get_albums", {{"offset", 0}, {"size", 10}}).rfind("! invalid args `listType`", 0), 0u);
  // Counts must be whole and not negative; the fraction below is refused, not rounded.
  EXPECT_EQ(invoke("nd_get_top_songs", {{"artist", "A"}, {"count", -1}}).rfind("! invalid args `count`", 0), 0u);
  EXPECT_EQ(invoke("nd_get_top_songs", {{"artist", "A"}, {"count", 2.5}}).rfind("! invalid args `count`", 0), 0u);
  // One more than 255 is refused as an argument, while 255 itself is accepted and limited to 5 in
  // LibraryEdits.
  EXPECT_EQ(invoke("nd_set_rating", {{"id", "1"}, {"rating", 256}}).rfind("! invalid args `rating`", 0), 0u);
  // 4294967296 is one above the largest unsigned 32-bit value; LibraryEdits sends 4294967295
  // successfully.
  EXPECT_EQ(invoke("nd_remove_from_playlist", {{"playlistId", "p"}, {"index", 4294967296}}).rfind("! invalid args `index`", 0), 0u);
  EXPECT_EQ(invoke("nd_get_artists", {{"folders", {-1}}}).rfind("! invalid args `folders`", 0), 0u);
  // Covers both groups above: neither the missing sign-in nor a bad argument reached the server.
  EXPECT_EQ(server_.request_count(), 0u);
}

// One row of the tables below: call `name` with `args`, let the server answer `reply`, and expect
// exactly `request` to be sent and `result` to come back.
struct Exchange {
  std::string name;
  json args;
  std::string request;  // endpoint and own pairs
  std::string reply;    // the whole body
  std::string result;   // JSON text, or "! " and the error
};

TEST_F(LibraryCommands, ItemAndCatalogueQueries) {
  sign_in();
  // The year of -1 is passed on unchanged, not treated as absent.
  const std::string detail_album = R"({"id":"al","name":"N","year":-1,"song":[)" + song("1") + "]}";
  // Rows worth knowing: an album without a song list gives [], but an explicit null there is an
  // error; a playlist keeps a song listed twice and loses its public flag; a music folder without
  // a name gets null; nd_get_starred returns songs only, though the reply has artists and albums.
  // A count of 0 is still sent, unlike an early empty answer.
  const std::vector<Exchange> cases = {
      {"nd_get_album", {{"id", "al-1 x"}}, "getAlbum?id=al-1+x", ok("album", detail_album),
       R"({"id":"al","name":"N","artist":null,"coverArt":null,"songCount":null,"duration":null,"year":-1,"song":[)" +
           song_out("1") + "]}"},
      {"nd_get_album", {{"id", ""}}, "getAlbum?id=", ok("album", R"({"id":"e","name":"Empty"})"),
       R"({"id":"e","name":"Empty","artist":null,"coverArt":null,"songCount":null,"duration":null,"year":null,"song":[]})"},
      {"nd_get_artist", {{"id", "ar"}}, "getArtist?id=ar",
       ok("artist", R"({"id":"ar","name":"A","albumCount":1,"album":[)" + album("x") + "]}"),
       R"({"id":"ar","name":"A","coverArt":null,"albumCount":1,"artistImageUrl":null,"album":[)" + album_out("x") +
           "]}"},
      {"nd_get_playlist", {{"id", "pl"}}, "getPlaylist?id=pl",
       ok("playlist", R"({"id":"pl","name":"P","public":true,"entry":[)" + song("1") + "," + song("1") + "]}"),
       R"({"id":"pl","name":"P","songCount":null,"duration":null,"coverArt":null,"owner":null,"entry":[)" +
           song_out("1") + "," + song_out("1") + "]}"},
      {"nd_get_playlists", json::object(), "getPlaylists",
       ok("playlists", R"({"playlist":[{"id":"p","name":"Mine","owner":"alice","songCount":2}]})"),
       R"([{"id":"p","name":"Mine","songCount":2,"duration":null,"coverArt":null,"owner":"alice"}])"},
      {"nd_get_playlists", json::object(), "getPlaylists", ok("playlists", "{}"), "[]"},
      {"nd_get_genres", json::object(), "getGenres",
       ok("genres", R"({"genre":[{"value":"\u003cEmpty\u003e","songCount":1,"albumCount":1}]})"),
       R"([{"value":"<Empty>","songCount":1,"albumCount":1}])"},
      {"nd_get_genres", json::object(), "getGenres", kEmptyOk, "! unexpected response: missing field genres"},
      {"nd_get_music_folders", json::object(), "getMusicFolders",
       ok("musicFolders", R"({"musicFolder":[{"id":1,"name":"Music"},{"id":2}]})"),
       R"([{"id":1,"name":"Music"},{"id":2,"name":null}])"},
      {"nd_get_starred", json::object(), "getStarred2",
       ok("starred2", R"({"artist":[{"id":"x","name":"y"}],"album":[)" + album("z") + "]}"), "[]"},
      {"nd_get_starred", json::object(), "getStarred2", ok("starred2", R"({"song":[)" + song("9") + "]}"),
       list({"9"}, song_out)},
      {"nd_get_top_songs", {{"artist", "Simon & Garfunkel é"}, {"count", 0}},
       "getTopSongs?artist=Simon+%26+Garfunkel+%C3%A9&count=0", ok("topSongs", "{}"), "[]"},
      {"nd_get_top_songs", {{"artist", ""}, {"count", 4294967295u}}, "getTopSongs?artist=&count=4294967295",
       ok("topSongs", R"({"song":[)" + song("t") + "]}"), list({"t"}, song_out)},
      {"nd_get_similar", {{"id", "s1"}, {"count", 50}}, "getSimilarSongs2?id=s1&count=50",
       ok("similarSongs2", R"({"song":[)" + song("2") + "]}"), list({"2"}, song_out)},
      {"nd_get_similar", {{"id", "s1"}, {"count", 50}}, "getSimilarSongs2?id=s1&count=50",
       failed("data not found"), "! server error: data not found"},
      {"nd_get_album", {{"id", "1"}}, "getAlbum?id=1", ok("album", R"({"id":"1","song":null})"),
       "! unexpected response: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    // The endpoint is the part before the question mark. Without one, find gives npos and substr
    // keeps the whole text.
    std::string endpoint = c.request.substr(0, c.request.find('?'));
    std::string reply = c.reply;
    // Replaces the previous row's reply, so rows may share an endpoint. The lambda holds its own
    // copy, because script_ outlives the local table.
    script_[endpoint] = [reply](const std::string&) { return reply; };
    auto before = server_.request_count();
    EXPECT_EQ(invoke(c.name, c.args), c.result) << c.name << " " << c.request;
    // Exactly one request for each command, also when the reply is an error, so there is no retry.
    // It is fatal because the next line relies on the newest request being this row's.
    ASSERT_EQ(server_.request_count(), before + 1) << c.name;
    EXPECT_EQ(requests().back(), c.request) << c.name;
  }
}

TEST_F(LibraryCommands, LibraryEdits) {
  sign_in();
  // Has no entry list, which the answer must show as an empty one, and a `created` field that the
  // answer leaves out.
  const std::string new_playlist = R"({"id":"np","name":"New","songCount":0,"duration":0,"created":"x"})";
  // For nd_update_playlist a missing or null name is not sent, while an empty name is, as "name=";
  // likewise public=false is sent and null is not. Ratings above 5 are sent as 5, and 0 goes
  // through. nd_create_share answers with the first share's url and has separate errors for no
  // shares field, no share in it, and a share without url.
  const std::vector<Exchange> cases = {
      {"nd_set_starred", {{"id", "s1"}, {"starred", true}}, "star?id=s1", kEmptyOk, "null"},
      {"nd_set_starred", {{"id", "s1"}, {"starred", false}}, "unstar?id=s1", kEmptyOk, "null"},
      {"nd_create_playlist", {{"name", "New list"}}, "createPlaylist?name=New+list", ok("playlist", new_playlist),
       R"({"id":"np","name":"New","songCount":0,"duration":0,"coverArt":null,"owner":null,"entry":[]})"},
      {"nd_create_playlist", {{"name", ""}}, "createPlaylist?name=", kEmptyOk,
       "! unexpected response: missing field playlist"},
      {"nd_add_to_playlist", {{"playlistId", "p1"}, {"songId", "s 2"}}, "updatePlaylist?playlistId=p1&songIdToAdd=s+2",
       kEmptyOk, "null"},
      {"nd_update_playlist", {{"playlistId", "p1"}}, "updatePlaylist?playlistId=p1", kEmptyOk, "null"},
      {"nd_update_playlist", {{"playlistId", "p1"}, {"name", nullptr}, {"public", nullptr}},
       "updatePlaylist?playlistId=p1", kEmptyOk, "null"},
      {"nd_update_playlist", {{"playlistId", "p1"}, {"name", ""}}, "updatePlaylist?playlistId=p1&name=", kEmptyOk,
       "null"},
      {"nd_update_playlist", {{"playlistId", "p1"}, {"name", "Road trip"}, {"public", false}},
       "updatePlaylist?playlistId=p1&name=Road+trip&public=false", kEmptyOk, "null"},
      {"nd_update_playlist", {{"playlistId", "p1"}, {"public", true}}, "updatePlaylist?playlistId=p1&public=true",
       kEmptyOk, "null"},
      {"nd_remove_from_playlist", {{"playlistId", "p1"}, {"index", 0}},
       "updatePlaylist?playlistId=p1&songIndexToRemove=0", kEmptyOk, "null"},
      {"nd_remove_from_playlist", {{"playlistId", "p1"}, {"index", 4294967295u}},
       "updatePlaylist?playlistId=p1&songIndexToRemove=4294967295", kEmptyOk, "null"},
      {"nd_delete_playlist", {{"id", "p1"}}, "deletePlaylist?id=p1", kEmptyOk, "null"},
      {"nd_scrobble", {{"id", "s1"}, {"submission", false}}, "scrobble?id=s1&submission=false", kEmptyOk, "null"},
      {"nd_scrobble", {{"id", "s1"}, {"submission", true}}, "scrobble?id=s1&submission=true", kEmptyOk, "null"},
      {"nd_set_rating", {{"id", "s1"}, {"rating", 0}}, "setRating?id=s1&rating=0", kEmptyOk, "null"},
      {"nd_set_rating", {{"id", "s1"}, {"rating", 3}}, "setRating?id=s1&rating=3", kEmptyOk, "null"},
      {"nd_set_rating", {{"id", "s1"}, {"rating", 9}}, "setRating?id=s1&rating=5", kEmptyOk, "null"},
      {"nd_set_rating", {{"id", "s1"}, {"rating", 255}}, "setRating?id=s1&rating=5", kEmptyOk, "null"},
      {"nd_create_share", {{"id", "s1"}}, "createShare?id=s1",
       ok("shares", R"({"share":[{"id":"a","url":"https://nd.example/share/a"},{"url":"https://nd.example/share/b"}]})"),
       R"("https://nd.example/share/a")"},
      {"nd_create_share", {{"id", "s1"}}, "createShare?id=s1", ok("shares", "{}"),
       "! unexpected response: no share returned"},
      {"nd_create_share", {{"id", "s1"}}, "createShare?id=s1", ok("shares", R"({"share":[]})"),
       "! unexpected response: no share returned"},
      {"nd_create_share", {{"id", "s1"}}, "createShare?id=s1", kEmptyOk, "! unexpected response: missing field shares"},
      {"nd_create_share", {{"id", "s1"}}, "createShare?id=s1", ok("shares", R"({"share":[{"id":"a"}]})"),
       "! unexpected response: missing field `url`"},
  };
  for (const auto& c : cases) {
    std::string endpoint = c.request.substr(0, c.request.find('?'));
    std::string reply = c.reply;
    // The reply is copied into the lambda, which stays in script_ after this loop.
    script_[endpoint] = [reply](const std::string&) { return reply; };
    auto before = server_.request_count();
    EXPECT_EQ(invoke(c.name, c.args), c.result) << c.name << " " << c.request;
    // An edit must go out once: a repeated one could add a song twice or remove a second entry.
    ASSERT_EQ(server_.request_count(), before + 1) << c.name;
    EXPECT_EQ(requests().back(), c.request) << c.name;
  }

  // A refusal is never reported as success.
  for (const auto& endpoint : {"star", "unstar", "createPlaylist", "updatePlaylist", "deletePlaylist", "scrobble",
                               "setRating", "createShare"}) {
    // Overwrites the replies left by the loop above for the eight edit endpoints.
    script_[endpoint] = [](const std::string&) { return failed("not allowed"); };
  }
  // Runs the whole table again, including rows that expected a missing field before. They now
  // report the refusal, so the status is looked at before the payload.
  for (const auto& c : cases) EXPECT_EQ(invoke(c.name, c.args), "! server error: not allowed") << c.name;
}

// The lyrics lookup asks the server first, then the public services (here
// a second scripted server).
class LyricsCommand : public LibraryCommands {
 protected:
  // Replies of the public services by path. Declared before public_, whose handler reads it, so
  // that it outlives that server.
  std::map<std::string, std::string> public_script_;
  // Paths without a script answer 404, which the lookup has to take as nothing found.
  TestServer public_{[this](const TestRequest& r) {
    auto it = public_script_.find(r.path());
    return it == public_script_.end() ? TestReply::status_only(404) : TestReply::json(it->second);
  }};
  // Calls nd_get_lyrics directly, since the service addresses are a parameter there. Errors get
  // the same "! " prefix that invoke uses, so both kinds of test compare alike.
  std::string lyrics(LyricsQuery query) {
    // Both public services point at the one scripted server, so its request count covers them
    // together.
    LyricsServices services{public_.url(), public_.url(), "Vantorin (test)"};
    try {
      return nd_get_lyrics(*state_, query, services);
    } catch (const std::exception& e) {
      return std::string("! ") + e.what();
    }
  }
};

TEST_F(LyricsCommand, ServerLyricsComeFirst) {
  sign_in();
  script_["getLyricsBySongId"] = [](const std::string&) {
    // An entry with no lines is still an answer from the server and ends the lookup. Its lang
    // field is not passed on.
    return ok("lyricsList", R"({"structuredLyrics":[{"lang":"xxx","synced":true,"line":[]}]})");
  };
  // Would be found if it were asked for, so the count of 0 below shows that the lookup stopped at
  // the server.
  public_script_["/api/get"] = R"({"plainLyrics":"public"})";
  EXPECT_EQ(lyrics({"s 1", "A", "T", "", std::nullopt}), R"([{"synced":true,"line":[]}])");
  EXPECT_EQ(requests(), std::vector<std::string>{"getLyricsBySongId?id=s+1"});
  EXPECT_EQ(public_.request_count(), 0u);
}

TEST_F(LyricsCommand, ServerFailuresAndEmptyListsFallThrough) {
  sign_in();
  public_script_["/api/get"] = R"({"plainLyrics":"public"})";
  // Five ways of having no usable lyrics: an empty list, a refusal, a missing field, a value of
  // the wrong type and a body that is not JSON. None may surface as an error.
  const std::vector<std::string> server_replies = {
      ok("lyricsList", "{}"), failed("data not found"), kEmptyOk, ok("lyricsList", R"({"structuredLyrics":7})"),
      "garbage"};
  for (const auto& reply : server_replies) {
    script_["getLyricsBySongId"] = [reply](const std::string&) { return reply; };
    // Plain text from the public service becomes an unsynced entry, its single line having a null
    // start.
    EXPECT_EQ(lyrics({"1", "A", "T", "", 215}), R"([{"synced":false,"line":[{"start":null,"value":"public"}]}])")
        << reply;
  }
  // The duration of 215 is passed along, while the empty album is left out of the request.
  EXPECT_EQ(public_.requests().back().target, "/api/get?artist_name=A&track_name=T&duration=215");

  // Nothing anywhere: an empty list, not an error.
  public_script_.clear();
  // Here the server still sends "garbage" from the last round and the public services answer 404.
  EXPECT_EQ(lyrics({"1", "A", "T", "", std::nullopt}), "[]");
}

TEST_F(LyricsCommand, NotSignedInAsksNoPublicService) {
  // A public answer is ready, so the error and the count of 0 show that a missing sign-in ends the
  // lookup, unlike a failing server.
  public_script_["/api/get"] = R"({"plainLyrics":"public"})";
  EXPECT_EQ(lyrics({"1", "A", "T", "", std::nullopt}), "! not logged in");
  EXPECT_EQ(public_.request_count(), 0u);
}

}  // namespace
}  // namespace vt
