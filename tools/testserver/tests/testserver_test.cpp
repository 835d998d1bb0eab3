/*
 * Drives the test server over real HTTP and checks status codes, headers, JSON bodies and media
 * bytes against exact expectations. The fixture starts a server on a port chosen at run time, and
 * Client signs each call and unpacks the answer into a Reply. A test that needs other options or
 * wants to prove persistence calls restart, which swaps the server and client but keeps the test's
 * data directory. Expected ids, counts and sizes come from the fixed catalogue behind the shared
 * media root, so a change there breaks assertions here. The last test runs the built executable as
 * a child process instead.
 */
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"
#include "server.h"
#include "text.h"

namespace vt::testserver {
namespace {

namespace fs = std::filesystem;

// Every test process shares one generated media root (made once, under a
// file lock); each test gets its own database.
fs::path shared_media() { return fs::path(VT_BINARY_DIR) / "testserver-media"; }

// Owns a fresh directory for one scope and deletes it with its contents at the end. Declare it
// before anything that keeps files open inside it, so that it is destroyed after them.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "vt-testserver-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer. The path is taken from the string only afterwards, once it holds the real name.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = templ;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, which matters
    // because an exception leaving a destructor ends the program.
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A status of 0 means no HTTP response was obtained. json stays null for replies that are not
// JSON, and calling at() on it then throws, which fails the test.
struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  Json json;  // "subsonic-response" when the body is JSON
  // httplib's header map ignores case, so "x-total-count" finds the header however the server
  // spells it. A missing header gives an empty string, which tests use to check for absence.
  std::string header(const std::string& key) const {
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Client {
 public:
  explicit Client(int port) : http_("127.0.0.1", port) {
    // Covers are resized by a child ffmpeg on first request, which can be
    // slow on a loaded machine.
    http_.set_read_timeout(120, 0);
  }

  // Sends exactly the parameters given, without adding credentials, so tests can leave some out or
  // malform them. Values are URL-encoded but keys are not, so keys must be plain names.
  Reply get(const std::string& endpoint, const httplib::Params& params,
            const httplib::Headers& headers = {}) {
    std::string query;
    for (const auto& [k, v] : params) {
      // The first pair gets "?" and later ones "&": id=x and size=5 become "?id=x&size=5". With no
      // parameters the path carries no query at all.
      query += (query.empty() ? "?" : "&") + k + "=" + httplib::detail::encode_query_param(v);
    }
    auto res = http_.Get(("/rest/" + endpoint + query).c_str(), headers);
    Reply r;
    // A failed transfer has no response to read, so the default Reply goes back and its status of
    // 0 makes the caller's status check fail.
    if (!res) return r;
    r.status = res->status;
    r.body = res->body;
    r.headers = res->headers;
    // The comparison is exact: a content type with a charset suffix would leave json null.
    // Unwrapping the envelope here lets tests start directly at the keys inside it.
    if (res->get_header_value("Content-Type") == "application/json") {
      r.json = Json::parse(res->body).at("subsonic-response");
    }
    return r;
  }

  // Signed request as the player sends it: u, t, s, v, c, f=json, then params.
  Reply call(const std::string& endpoint, const httplib::Params& extra = {},
             const std::string& user = "admin", const std::string& password = "admin",
             const httplib::Headers& headers = {}) {
    std::string salt = random_id(12);
    // The token is the MD5 hex digest of the password followed by the salt, in that order. The
    // salt must travel along in s, since the server needs it to compute the same digest.
    httplib::Params params = {{"u", user},
                              {"t", md5_hex(password + salt)},
                              {"s", salt},
                              {"v", "1.16.1"},
                              {"c", "Vantorin"},
                              {"f", "json"}};
    // Params is a multimap, so repeated keys survive and keep their relative order; createPlaylist
    // relies on this for its several songId values. It also means that an extra "f" or "u" would
    // be sent beside the standard one, not replace it. Use get to change those.
    for (const auto& p : extra) params.emplace(p);
    return get(endpoint, params, headers);
  }

 private:
  httplib::Client http_;
};

ServerOptions options_for(const fs::path& data) {
  ServerOptions o;
  o.data_dir = data;
  o.media_dir = shared_media();
  // The authentication test holds a fixed token and a fixed enc: value that are accepted only for
  // guest's password, so changing it here breaks that test.
  o.users = {{"admin", "admin"}, {"guest", "wordpass"}};
  return o;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }

  // Replaces the server while data_ stays, so a new server finds the database the old one left.
  // References taken from the old server's catalogue dangle afterwards; read files into strings
  // first or fetch the catalogue again.
  void restart(const ServerOptions* custom = nullptr) {
    // The old server goes first, so that two servers do not hold the same data directory at once.
    server_.reset();
    server_ = std::make_unique<TestServer>(custom != nullptr ? *custom : options_for(data_.path));
    // start returns the port really in use, which can differ after each restart, so the client has
    // to be rebuilt along with the server.
    client_ = std::make_unique<Client>(server_->start(0));
  }

  // API errors arrive with HTTP 200 and are told apart only by the body, hence the first check.
  // The ASSERT lines return from this helper alone: they protect the at() calls below, but the
  // calling test carries on.
  void expect_error(const Reply& r, int code, const std::string& message) {
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(r.json.is_object()) << r.body;
    EXPECT_EQ(r.json.at("status"), "failed") << r.body;
    EXPECT_EQ(r.json.at("error").at("code"), code) << r.body;
    EXPECT_EQ(r.json.at("error").at("message"), message) << r.body;
  }

  // Keeps the order of the list, so comparing the result with a vector checks sorting as well as
  // membership.
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.at("id").get<std::string>());
    return out;
  }

  // Members are destroyed in reverse order: the client, then the server, and the directory last,
  // once the server has let go of its database.
  TempDir data_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<Client> client_;
};

TEST_F(ServerTest, AuthenticationAcceptsTokensAndPasswordsLikeNavidrome) {
  Reply ok = client_->call("ping");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Content-Type"), "application/json");
  EXPECT_EQ(ok.json, (Json{{"status", "ok"},
                           {"version", "1.16.1"},
                           {"type", "navidrome"},
                           {"serverVersion", "0.63.2 (vantorin-testserver)"},
                           {"openSubsonic", true}}));
  // Key order matters to nobody, but Navidrome's is kept.
  EXPECT_EQ(ok.body.rfind(R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"navidrome")", 0), 0u);

  // Navidrome's own test vector.
  Reply vector = client_->get("ping", {{"u", "guest"}, {"t", "23b342970e25c7928831c3317edd0b67"},
                                       {"s", "retnlmjetrymazgkt"}, {"v", "1.16.1"}, {"c", "x"},
                                       {"f", "json"}});
  EXPECT_EQ(vector.json.at("status"), "ok") << vector.body;
  Reply enc = client_->get("ping", {{"u", "guest"}, {"p", "enc:776f726470617373"}, {"v", "1"},
                                    {"c", "x"}, {"f", "json"}});
  EXPECT_EQ(enc.json.at("status"), "ok") << enc.body;

  expect_error(client_->call("ping", {}, "admin", "wrong"), 40, "Wrong username or password");
  expect_error(client_->call("ping", {}, "nobody", "admin"), 40, "Wrong username or password");
  // The same token as above in upper case must fail: the comparison is case-sensitive. The two
  // calls after it separate the error codes. A user without any credential gets 40, a wrong login,
  // while a missing user gets 10, a missing parameter.
  expect_error(client_->get("ping", {{"u", "guest"}, {"t", "23B342970E25C7928831C3317EDD0B67"},
                                     {"s", "retnlmjetrymazgkt"}, {"v", "1"}, {"c", "x"}, {"f", "json"}}),
               40, "Wrong username or password");
  expect_error(client_->get("ping", {{"u", "admin"}, {"v", "1"}, {"c", "x"}, {"f", "json"}}), 40,
               "Wrong username or password");
  expect_error(client_->get("ping", {{"p", "admin"}, {"v", "1"}, {"c", "x"}, {"f", "json"}}), 10,
               "missing parameter: 'u'");

  // Without f=json the reply is XML; .view paths and POSTed forms work too.
  Reply xml = client_->get("ping.view", {{"u", "admin"}, {"p", "admin"}, {"v", "1"}, {"c", "x"}});
  EXPECT_EQ(xml.header("Content-Type"), "application/xml");
  EXPECT_NE(xml.body.find(R"(<subsonic-response xmlns="http://subsonic.org/restapi" status="ok")"),
            std::string::npos) << xml.body;
  // A bare httplib client is used because Client can only send GET. The parameters travel in the
  // form body here, with nothing in the URL.
  httplib::Client raw("127.0.0.1", server_->port());
  auto posted = raw.Post("/rest/ping", "u=admin&p=admin&v=1&c=x&f=json",
                         "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_NE(posted->body.find(R"("status":"ok")"), std::string::npos) << posted->body;
}

TEST_F(ServerTest, UnknownIdsGiveNavidromesNotFoundErrors) {
  struct Case {
    const char* endpoint;
    httplib::Params params;
    int code;
    const char* message;
  };
  // The endpoints differ in ways that are easy to level out by mistake. getAlbum without an id
  // answers 70 like an unknown id, while stream without one answers 10. An unknown folder has one
  // wording for getAlbumList2 and another for getArtists.
  const std::vector<Case> cases = {
      {"getAlbum", {{"id", "nope"}}, 70, "Album not found"},
      {"getAlbum", {}, 70, "Album not found"},
      {"getArtist", {{"id", "nope"}}, 70, "Artist not found"},
      {"getSong", {{"id", "nope"}}, 70, "Song not found"},
      {"getPlaylist", {{"id", "nope"}}, 70, "playlist not found"},
      {"stream", {{"id", "nope"}}, 70, "data not found"},
      {"getLyricsBySongId", {{"id", "nope"}}, 70, "data not found"},
      {"getCoverArt", {{"id", "al-nosuchalbum"}}, 70, "Artwork not found"},
      {"getSimilarSongs2", {{"id", "nope"}}, 70, "data not found"},
      {"stream", {}, 10, "missing parameter: 'id'"},
      {"getAlbumList2", {}, 10, "missing parameter: 'type'"},
      {"getAlbumList2", {{"type", "sideways"}}, 0, "type 'sideways' not implemented"},
      {"star", {}, 10, "Required id parameter is missing"},
      {"setRating", {{"id", "song-01"}, {"rating", "lots"}}, 0,
       "invalid parameter 'rating': expected integer, got 'lots'"},
      {"createPlaylist", {}, 0, "Internal Server Error: required parameter name is missing"},
      {"getAlbumList2", {{"type", "newest"}, {"musicFolderId", "9"}}, 70,
       "Library 9 not found or not accessible"},
      {"getArtists", {{"musicFolderId", "9"}}, 70, "Library not found or empty"},
  };
  for (const auto& c : cases) {
    // expect_error reports its own line on failure, so the trace is what tells which row of the
    // table went wrong.
    SCOPED_TRACE(c.endpoint);
    expect_error(client_->call(c.endpoint, c.params), c.code, c.message);
  }
}

TEST_F(ServerTest, FoldersAndAlbumListsFilterSortAndDropEmptyLists) {
  Reply folders = client_->call("getMusicFolders");
  EXPECT_EQ(folders.json.at("musicFolders"),
            (Json{{"musicFolder", {{{"id", 1}, {"name", "Music"}}, {{"id", 2}, {"name", "Archive"}}}}}));

  Reply all = client_->call("getAlbumList2", {{"type", "alphabeticalByName"}, {"size", "500"}});
  EXPECT_EQ(ids(all.json.at("albumList2").at("album")),
            (std::vector<std::string>{"album-1", "album-3", "album-4", "album-2", "album-5"}));
  EXPECT_EQ(all.header("x-total-count"), "5");

  Reply archive = client_->call("getAlbumList2", {{"type", "newest"}, {"musicFolderId", "2"}});
  EXPECT_EQ(ids(archive.json.at("albumList2").at("album")),
            (std::vector<std::string>{"album-5", "album-4"}));
  // The newest order starts album-5, album-4, album-3, so skipping one and taking two gives
  // album-4 and album-3. The total header still says 5, because it counts matches before paging.
  Reply paged = client_->call("getAlbumList2", {{"type", "newest"}, {"size", "2"}, {"offset", "1"}});
  EXPECT_EQ(ids(paged.json.at("albumList2").at("album")),
            (std::vector<std::string>{"album-4", "album-3"}));
  EXPECT_EQ(paged.header("x-total-count"), "5");

  // Index 1 is album-4, since the archive list above is album-5 then album-4. The reference points
  // into archive, which must outlive it.
  const Json& a = archive.json.at("albumList2").at("album").at(1);
  EXPECT_EQ(a.at("name"), "Nocturnes & Études");
  EXPECT_EQ(a.at("artist"), "Les Étoiles");
  EXPECT_EQ(a.at("songCount"), 2);
  EXPECT_EQ(a.at("year"), 1998);
  EXPECT_EQ(a.at("coverArt"), "al-album-4");
  // Checked on the raw text because parsing turns the escape back into a plain ampersand. The
  // accented letter, by contrast, is sent unescaped.
  EXPECT_NE(archive.body.find(R"(Nocturnes \u0026 Études)"), std::string::npos);
  EXPECT_FALSE(archive.json.at("albumList2").at("album").at(0).contains("coverArt"));

  Reply none = client_->call("getAlbumList2", {{"type", "byGenre"}, {"genre", "Polka"}});
  // An empty result leaves the album key out altogether instead of sending an empty array.
  EXPECT_EQ(none.json.at("albumList2"), Json::object());
  // fromYear above toYear asks for the same span in descending order. album-4, from 1998, lies
  // outside 2015 to 2023 and is missing from the result.
  Reply years = client_->call("getAlbumList2", {{"type", "byYear"}, {"fromYear", "2023"}, {"toYear", "2015"}});
  EXPECT_EQ(ids(years.json.at("albumList2").at("album")),
            (std::vector<std::string>{"album-5", "album-1", "album-2", "album-3"}));

  Reply album = client_->call("getAlbum", {{"id", "album-2"}});
  const Json& songs = album.json.at("album").at("song");
  ASSERT_EQ(songs.size(), 3u);
  EXPECT_EQ(songs.at(0).at("title"), "Morning Brass");
  EXPECT_EQ(songs.at(0).at("suffix"), "m4a");
  EXPECT_EQ(songs.at(0).at("contentType"), "audio/mp4");
  EXPECT_EQ(songs.at(1).at("suffix"), "aac");
  EXPECT_EQ(songs.at(2).at("contentType"), "audio/ogg");
  EXPECT_GE(songs.at(2).at("duration").get<int>(), 29);
  EXPECT_FALSE(songs.at(0).contains("starred"));
  EXPECT_FALSE(songs.at(0).contains("userRating"));

  Reply artists = client_->call("getArtists");
  // Artists are filed under the first letter after a leading article, with accents folded, so "Les
  // Étoiles" lands under E. Reading a missing bucket with [] creates an empty vector, which fails
  // the comparison instead of throwing.
  std::map<std::string, std::vector<std::string>> buckets;
  for (const auto& idx : artists.json.at("artists").at("index")) {
    for (const auto& ar : idx.at("artist")) buckets[idx.at("name")].push_back(ar.at("name"));
  }
  EXPECT_EQ(buckets["B"], std::vector<std::string>{"The Brass Orchard"});
  EXPECT_EQ(buckets["E"], std::vector<std::string>{"Les Étoiles"});
  EXPECT_EQ(artists.json.at("artists").at("ignoredArticles"), "The El La Los Las Le Les Os As O A");
  Reply archive_artists = client_->call("getArtists", {{"musicFolderId", "2"}});
  EXPECT_EQ(archive_artists.json.at("artists").at("index").size(), 2u);
}

TEST_F(ServerTest, SearchPagesTheWholeLibraryAndMatchesFoldedWords) {
  std::set<std::string> seen;
  // Thirteen songs come as pages of 5, 5 and 3, and the request at offset 15 has no song key and
  // ends the loop. The bound of 20 stops the test if the server keeps sending pages. A repeated id
  // makes insert return false, so overlapping pages fail as well.
  for (int offset = 0; offset < 20; offset += 5) {
    Reply page = client_->call("search3", {{"query", ""}, {"songCount", "5"},
                                           {"songOffset", std::to_string(offset)},
                                           {"artistCount", "0"}, {"albumCount", "0"}});
    const Json& result = page.json.at("searchResult3");
    EXPECT_FALSE(result.contains("artist"));
    EXPECT_FALSE(result.contains("album"));
    if (!result.contains("song")) break;
    for (const auto& id : ids(result.at("song"))) EXPECT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_EQ(seen.size(), 13u);

  // Every word must start a word of the title, album or artist.
  Reply etude = client_->call("search3", {{"query", "etude"}});
  EXPECT_EQ(ids(etude.json.at("searchResult3").at("song")),
            (std::vector<std::string>{"song-10", "song-11"}));
  // Both words have to match, case and accents aside, and the trailing star is accepted. That
  // narrows the two songs found by "etude" to song-11 and drops the album from the result.
  Reply blue = client_->call("search3", {{"query", "Etude BLU*"}});
  EXPECT_EQ(ids(blue.json.at("searchResult3").at("song")), std::vector<std::string>{"song-11"});
  EXPECT_FALSE(blue.json.at("searchResult3").contains("album"));
  Reply brass = client_->call("search3", {{"query", "BRASS"}, {"musicFolderId", "1"}});
  EXPECT_EQ(ids(brass.json.at("searchResult3").at("artist")), std::vector<std::string>{"artist-2"});
  Reply single = client_->call("search3", {{"query", "a"}});
  EXPECT_EQ(single.json.at("searchResult3"), Json::object());

  Reply genres = client_->call("getGenres");
  EXPECT_EQ(genres.json.at("genres").at("genre").at(0),
            (Json{{"value", "Classical"}, {"songCount", 2}, {"albumCount", 1}}));
  Reply rock = client_->call("getSongsByGenre", {{"genre", "Rock"}, {"count", "2"}, {"offset", "1"}});
  EXPECT_EQ(ids(rock.json.at("songsByGenre").at("song")),
            (std::vector<std::string>{"song-08", "song-09"}));
}

TEST_F(ServerTest, RefusesStreamsOnlyWhileTheSwitchFileExists) {
  // The server is given only the path. The test then creates and removes the file with no restart
  // in between, so the switch has to take effect from one request to the next.
  const fs::path flag = data_.path / "refuse-streams";
  ServerOptions options = options_for(data_.path);
  options.refuse_streams_while = flag;
  restart(&options);
  const Catalog& c = server_->catalog();
  const std::string file = read_file(c.media[c.song("song-03")->media].path);

  // Comparing inside EXPECT_TRUE keeps a mismatch from printing a whole audio file into the test
  // log.
  EXPECT_TRUE(client_->call("stream", {{"id", "song-03"}}).body == file);
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the next request goes out.
  std::ofstream(flag).put('x');
  expect_error(client_->call("stream", {{"id", "song-03"}}), 0, "streaming is switched off");
  // the rest of the API is unaffected
  EXPECT_EQ(client_->call("getSong", {{"id", "song-03"}}).json.at("status"), "ok");
  fs::remove(flag);
  EXPECT_TRUE(client_->call("stream", {{"id", "song-03"}}).body == file);
}

TEST_F(ServerTest, StreamServesTheFileWithLengthAndRanges) {
  const Catalog& c = server_->catalog();
  const Song& song = *c.song("song-03");
  std::string file = read_file(c.media[song.media].path);
  // Guards the range arithmetic below, which takes bytes 100 to 199 and subtracts 10 and 5 from
  // the size.
  ASSERT_GT(file.size(), 1000u);

  Reply full = client_->call("stream", {{"id", "song-03"}});
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.header("Content-Type"), "audio/flac");
  EXPECT_EQ(full.header("Content-Length"), std::to_string(file.size()));
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(full.header("X-Content-Duration"), "12");
  EXPECT_TRUE(full.body == file);

  // Both ends of a range are inclusive, so 100-199 is 100 bytes and matches substr(100, 100).
  Reply part = client_->call("stream", {{"id", "song-03"}}, "admin", "admin", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 100-199/" + std::to_string(file.size()));
  EXPECT_EQ(part.body, file.substr(100, 100));

  Reply tail = client_->call("stream", {{"id", "song-03"}}, "admin", "admin",
                             {{"Range", "bytes=" + std::to_string(file.size() - 10) + "-"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, file.substr(file.size() - 10));

  // A range with no start counts from the end: -5 asks for the last five bytes, not for bytes 0 to
  // 5.
  Reply suffix = client_->call("stream", {{"id", "song-03"}}, "admin", "admin", {{"Range", "bytes=-5"}});
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.body, file.substr(file.size() - 5));

  // An end beyond the file is cut to the last byte, size - 1, and still answers 206. Only a start
  // beyond the data is an error, as the next case shows.
  Reply past_end = client_->call("stream", {{"id", "song-03"}}, "admin", "admin",
                                 {{"Range", "bytes=100-" + std::to_string(file.size() + 500)}});
  EXPECT_EQ(past_end.status, 206);
  EXPECT_EQ(past_end.header("Content-Range"),
            "bytes 100-" + std::to_string(file.size() - 1) + "/" + std::to_string(file.size()));
  EXPECT_TRUE(past_end.body == file.substr(100));

  Reply beyond = client_->call("stream", {{"id", "song-03"}}, "admin", "admin",
                               {{"Range", "bytes=" + std::to_string(file.size()) + "-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */" + std::to_string(file.size()));
}

TEST_F(ServerTest, StreamCanBeThrottledAndSentWithoutLength) {
  const Catalog& c = server_->catalog();
  const std::string file = read_file(c.media[c.song("song-12")->media].path);
  // Keeps the rate computed below well above zero after the division: 100,001 bytes would give 195
  // KiB per second.
  ASSERT_GT(file.size(), 100'000u);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    ServerOptions o = options_for(data_.path);
    // Twice the file's size per second: the body takes half a second.
    o.pacing.throttle_kib = static_cast<int>(file.size() * 2 / 1024);
    o.pacing.chunked = chunked;
    restart(&o);
    const auto t0 = std::chrono::steady_clock::now();
    Reply r = client_->call("stream", {{"id", "song-12"}});
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == file);
    // A chunked reply cannot announce its length in advance, so exactly one of the two headers
    // should be present in each round.
    EXPECT_EQ(r.header("Content-Length").empty(), chunked);
    EXPECT_EQ(r.header("Transfer-Encoding") == "chunked", chunked);
    // Unthrottled, the body takes a few milliseconds.
    EXPECT_GT(secs, 0.4);
  }
}

TEST_F(ServerTest, StreamCanSendOneFileForEverySong) {
  const fs::path body = data_.path / "body.txt";
  const std::string text = "not audio at all\n";
  std::ofstream(body, std::ios::binary) << text;
  ServerOptions o = options_for(data_.path);
  o.stream_body = body;
  restart(&o);
  // Two songs with different real files must both return the text, which shows that the override
  // does not depend on the id.
  for (const char* id : {"song-01", "song-03"}) {
    SCOPED_TRACE(id);
    Reply r = client_->call("stream", {{"id", id}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, text);
  }
  // Ranges apply to the substitute file too: skipping the four bytes "not " leaves "audio at
  // all\n".
  Reply part = client_->call("stream", {{"id", "song-01"}}, "admin", "admin", {{"Range", "bytes=4-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, text.substr(4));
}

// A song's stream fetched byte by byte, with no client of our own between.
struct RawStream {
  bool whole = false;
  std::string body;
  double secs = 0;
};

// Shows what came over the wire when a body is cut short. The id is put into the URL unencoded, so
// it must contain only URL-safe characters.
RawStream raw_stream(int port, const std::string& id, std::time_t read_timeout_secs) {
  httplib::Client raw("127.0.0.1", port);
  raw.set_read_timeout(read_timeout_secs, 0);
  RawStream got;
  const auto t0 = std::chrono::steady_clock::now();
  // The receiver collects data as it arrives, because a failed Get returns no response from which
  // a partial body could be read. Returning false from it would cancel the transfer.
  auto r = raw.Get("/rest/stream?u=admin&p=admin&v=1&c=x&f=json&id=" + id, [&got](const char* data, std::size_t n) {
    got.body.append(data, n);
    return true;
  });
  got.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  got.whole = static_cast<bool>(r);
  return got;
}

TEST_F(ServerTest, AStalledStreamSendsItsHeadAndThenNothing) {
  const Catalog& c = server_->catalog();
  // Both files are read before the restart, which destroys the server that c refers to.
  const std::string file = read_file(c.media[c.song("song-12")->media].path);
  const std::string other = read_file(c.media[c.song("song-03")->media].path);
  ServerOptions o = options_for(data_.path);
  o.pacing.stalled["song-12"] = 64;
  restart(&o);
  // The client gives up after one second without data. Lasting over 0.9 seconds therefore shows
  // that the connection stayed open and silent; a server that closed it would have ended the call
  // at once.
  const RawStream got = raw_stream(server_->port(), "song-12", 1);
  EXPECT_FALSE(got.whole) << "the body ended";
  EXPECT_EQ(got.body, file.substr(0, 64));
  EXPECT_GT(got.secs, 0.9);
  // Other songs are not held up.
  EXPECT_TRUE(client_->call("stream", {{"id", "song-03"}}).body == other);
}

TEST_F(ServerTest, ACutStreamSendsItsHeadAndThenClosesTheConnection) {
  using std::chrono::milliseconds;
  const Catalog& c = server_->catalog();
  const std::string file = read_file(c.media[c.song("song-12")->media].path);
  ServerOptions o = options_for(data_.path);
  struct Case {
    bool chunked;
    milliseconds hold;
  };
  // Covers both ways a client can notice a truncated body, too few bytes for the announced length
  // and a missing final chunk, and then a pause before the close.
  for (const Case k : {Case{false, milliseconds(0)}, Case{true, milliseconds(0)}, Case{false, milliseconds(300)}}) {
    SCOPED_TRACE(std::string(k.chunked ? "chunked" : "with a length") + ", held " + std::to_string(k.hold.count()));
    o.pacing.chunked = k.chunked;
    o.pacing.cut["song-12"] = BodyStop{5000, k.hold};
    restart(&o);
    const RawStream got = raw_stream(server_->port(), "song-12", 5);
    EXPECT_FALSE(got.whole) << "the body ended as if whole";
    EXPECT_EQ(got.body, file.substr(0, 5000));
    EXPECT_GE(got.secs, 0.9 * std::chrono::duration<double>(k.hold).count());
    // A connection left open would run into the five-second read timeout, so staying under four
    // seconds shows that the server closed it.
    EXPECT_LT(got.secs, 4.0) << "the connection was held instead of closed";
  }
}

// Reads width and height straight from PNG or JPEG headers without decoding the picture. Other
// formats give {0, 0}. Bytes are read through at(), so an empty body throws instead of reading out
// of bounds.
std::pair<int, int> image_size(const std::string& bytes) {
  // char may be signed, so a byte such as 0xFF would turn negative and spoil the shifts and
  // comparisons without this cast.
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); };
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    // Eight signature bytes, a four-byte chunk length and the four-byte chunk name put the width
    // at offset 16 and the height at 20, both big-endian. Bytes 0, 0, 2, 0x58 give 512 + 88 = 600.
    return {(u(16) << 24) | (u(17) << 16) | (u(18) << 8) | u(19),
            (u(20) << 24) | (u(21) << 16) | (u(22) << 8) | u(23)};
  }
  if (u(0) == 0xFF && u(1) == 0xD8) {
    // Offset 2 is the first marker after the two start bytes. Each segment has a two-byte marker,
    // then a length that counts itself but not the marker: a segment at 2 with length 16 puts the
    // next marker at 2 + 2 + 16 = 20.
    std::size_t i = 2;
    while (i + 9 < bytes.size()) {
      if (u(i) != 0xFF) return {0, 0};
      int marker = u(i + 1);
      int length = (u(i + 2) << 8) | u(i + 3);
      if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
        // In a frame header the height comes before the width, the reverse of PNG, so the two
        // pairs are swapped to return width first.
        return {(u(i + 7) << 8) | u(i + 8), (u(i + 5) << 8) | u(i + 6)};
      }
      i += 2 + static_cast<std::size_t>(length);
    }
  }
  return {0, 0};
}

TEST_F(ServerTest, CoverArtIsResizedOnRequestAndPlaceholdersAreWebp) {
  struct Case {
    std::string id;
    std::string size;
    std::string type;
    std::pair<int, int> dims;
  };
  // The size limits the longer side and the shape is kept: album-4 is 800 by 600, so 200 gives 200
  // by 150. An empty size means the parameter is not sent. The last row shows that an id without a
  // prefix and with a suffix after an underscore still finds its cover.
  const std::vector<Case> cases = {
      {"al-album-1", "", "image/png", {600, 600}},
      {"al-album-1", "100", "image/png", {100, 100}},
      {"mf-song-01", "300", "image/png", {300, 300}},
      {"al-album-2", "64", "image/jpeg", {64, 64}},
      {"al-album-4", "200", "image/jpeg", {200, 150}},
      {"al-album-4", "2000", "image/jpeg", {800, 600}},
      {"album-3_0123456789abcdef", "50", "image/png", {50, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.size);
    httplib::Params params = {{"id", c.id}};
    if (!c.size.empty()) params.emplace("size", c.size);
    Reply r = client_->call("getCoverArt", params);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(image_size(r.body), c.dims);
    EXPECT_EQ(r.header("Cache-Control"), "public, no-cache");
    EXPECT_FALSE(r.header("ETag").empty());
  }
  // Never upscaled: a size above the original gives the original bytes.
  const Catalog& cat = server_->catalog();
  Reply big = client_->call("getCoverArt", {{"id", "al-album-4"}, {"size", "2000"}});
  EXPECT_TRUE(big.body == read_file(cat.images[*cat.album("album-4")->cover].path));

  // square pads a non-square cover to size x size, as a PNG.
  Reply square = client_->call("getCoverArt", {{"id", "al-album-4"}, {"size", "120"}, {"square", "true"}});
  EXPECT_EQ(square.header("Content-Type"), "image/png");
  EXPECT_EQ(image_size(square.body), (std::pair<int, int>{120, 120}));

  // Sending the ETag back unchanged must yield 304, so a client can confirm its cached copy
  // without fetching the image again.
  Reply etag = client_->call("getCoverArt", {{"id", "al-album-1"}});
  Reply cached = client_->call("getCoverArt", {{"id", "al-album-1"}}, "admin", "admin",
                               {{"If-None-Match", etag.header("ETag")}});
  EXPECT_EQ(cached.status, 304);

  // An album without a cover, an artist and an empty id get a picture, not an error, unlike the
  // unknown album id in the not-found test. no-store keeps clients from holding on to the
  // placeholder.
  for (const char* id : {"al-album-5", "ar-artist-1", ""}) {
    SCOPED_TRACE(id);
    Reply ph = client_->call("getCoverArt", {{"id", id}, {"size", "50"}});
    EXPECT_EQ(ph.header("Content-Type"), "image/webp");
    // A WebP file starts with RIFF, four bytes of size and then WEBP, so the size bytes 4 to 7 are
    // skipped. image_size cannot read this format.
    EXPECT_EQ(ph.body.substr(0, 4), "RIFF");
    EXPECT_EQ(ph.body.substr(8, 4), "WEBP");
    EXPECT_EQ(ph.header("Cache-Control"), "no-store");
  }
}

TEST_F(ServerTest, StarsRatingsAndPlaysPersistInSqlite) {
  ASSERT_EQ(client_->call("star", {{"id", "song-01"}, {"albumId", "album-3"}}).json.at("status"), "ok");
  ASSERT_EQ(client_->call("setRating", {{"id", "song-01"}, {"rating", "4"}}).json.at("status"), "ok");
  // Only a submission counts as a play. The second scrobble, with submission=false, must leave
  // song-02 at zero plays.
  ASSERT_EQ(client_->call("scrobble", {{"id", "song-01"}, {"submission", "true"}}).json.at("status"), "ok");
  ASSERT_EQ(client_->call("scrobble", {{"id", "song-02"}, {"submission", "false"}}).json.at("status"), "ok");
  ASSERT_EQ(client_->call("star", {{"id", "song-02"}}).json.at("status"), "ok");
  ASSERT_EQ(client_->call("unstar", {{"id", "song-02"}}).json.at("status"), "ok");

  {
    // Opens the database file read-only beside the running server, so the rows are seen as stored
    // and not through the API. The enclosing block closes this connection before the restart
    // below.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((data_.path / "testserver.db").c_str(), &raw, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                 "SELECT item_id, item_type, starred_at IS NOT NULL, rating, play_count "
                                 "FROM annotation WHERE user = 'admin' ORDER BY item_id",
                                 -1, &st, nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 5; ++i) {
        row += (i != 0 ? "|" : "") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      }
      rows.push_back(row);
    }
    // Must come before db goes out of scope, because sqlite3_close refuses to close a connection
    // that still has open statements.
    sqlite3_finalize(st);
    // One play of song-01 also counts for its album and artist, hence the rows for album-1 and
    // artist-1. song-02 keeps its row after unstar, with the star cleared.
    EXPECT_EQ(rows, (std::vector<std::string>{"album-1|album|0|0|1", "album-3|album|1|0|0",
                                              "artist-1|artist|0|0|1", "song-01|song|1|4|1",
                                              "song-02|song|0|0|0"}));
  }

  restart();  // everything below comes back from the database
  Reply song = client_->call("getSong", {{"id", "song-01"}});
  const Json& s = song.json.at("song");
  EXPECT_TRUE(s.contains("starred"));
  EXPECT_TRUE(parse_rfc3339(s.at("starred").get<std::string>()).has_value());
  EXPECT_EQ(s.at("userRating"), 4);
  EXPECT_EQ(s.at("playCount"), 1);
  EXPECT_FALSE(client_->call("getSong", {{"id", "song-02"}}).json.at("song").contains("starred"));

  Reply starred = client_->call("getStarred2");
  EXPECT_EQ(ids(starred.json.at("starred2").at("song")), std::vector<std::string>{"song-01"});
  EXPECT_EQ(ids(starred.json.at("starred2").at("album")), std::vector<std::string>{"album-3"});
  EXPECT_FALSE(starred.json.at("starred2").contains("artist"));
  // Neither starred item is in folder 2, so the filter leaves an empty object.
  Reply archive = client_->call("getStarred2", {{"musicFolderId", "2"}});
  EXPECT_EQ(archive.json.at("starred2"), Json::object());
  Reply frequent = client_->call("getAlbumList2", {{"type", "frequent"}});
  EXPECT_EQ(ids(frequent.json.at("albumList2").at("album")), std::vector<std::string>{"album-1"});

  // Annotations are per user.
  Reply guest = client_->call("getSong", {{"id", "song-01"}}, "guest", "wordpass");
  EXPECT_FALSE(guest.json.at("song").contains("starred"));
  EXPECT_FALSE(guest.json.at("song").contains("userRating"));
}

TEST_F(ServerTest, PlaylistsAreCreatedEditedSharedAndDeleted) {
  Reply created = client_->call("createPlaylist", {{"name", "Road trip"}, {"songId", "song-01"},
                                                   {"songId", "song-06"}, {"songId", "song-11"}});
  const Json& pl = created.json.at("playlist");
  // The id is copied out because the server assigns it and each later step of the test needs it.
  std::string id = pl.at("id");
  EXPECT_EQ(pl.at("name"), "Road trip");
  EXPECT_EQ(pl.at("owner"), "admin");
  EXPECT_EQ(pl.at("songCount"), 3);
  EXPECT_FALSE(pl.contains("public"));
  EXPECT_EQ(pl.at("readonly"), false);
  EXPECT_EQ(ids(pl.at("entry")), (std::vector<std::string>{"song-01", "song-06", "song-11"}));

  // A private playlist answers guest with 70, as if it did not exist. Once it is public, guest can
  // see it, and deleting it fails with 50, not authorized, instead.
  EXPECT_EQ(client_->call("getPlaylist", {{"id", id}}, "guest", "wordpass").json.at("error").at("code"), 70);
  // One request renames, publishes, adds and removes. The index refers to the list as created, so
  // 0 drops song-01, and song-09 ends up last.
  ASSERT_EQ(client_->call("updatePlaylist", {{"playlistId", id}, {"name", "Night drive"},
                                             {"public", "true"}, {"songIdToAdd", "song-09"},
                                             {"songIndexToRemove", "0"}})
                .json.at("status"),
            "ok");
  Reply got = client_->call("getPlaylist", {{"id", id}});
  EXPECT_EQ(got.json.at("playlist").at("name"), "Night drive");
  EXPECT_EQ(got.json.at("playlist").at("public"), true);
  EXPECT_EQ(ids(got.json.at("playlist").at("entry")),
            (std::vector<std::string>{"song-06", "song-11", "song-09"}));

  Reply as_guest = client_->call("getPlaylists", {}, "guest", "wordpass");
  ASSERT_EQ(as_guest.json.at("playlists").at("playlist").size(), 1u);
  EXPECT_EQ(as_guest.json.at("playlists").at("playlist").at(0).at("readonly"), true);
  expect_error(client_->call("deletePlaylist", {{"id", id}}, "guest", "wordpass"), 50,
               "User is not authorized for the given operation");

  Reply cover = client_->call("getCoverArt", {{"id", "pl-" + id}, {"size", "40"}});
  EXPECT_EQ(image_size(cover.body), (std::pair<int, int>{40, 40}));

  ASSERT_EQ(client_->call("deletePlaylist", {{"id", id}}).json.at("status"), "ok");
  expect_error(client_->call("getPlaylist", {{"id", id}}), 70, "playlist not found");
  EXPECT_EQ(client_->call("getPlaylists").json.at("playlists"), Json::object());
}

TEST_F(ServerTest, GetPlaylistAnswersLateOnlyForThePlaylistsNamedSlow) {
  ServerOptions o = options_for(data_.path);
  // Keyed by name, not id, because the options are fixed before the playlists exist. The value is
  // in milliseconds: 1000 here matches the one second expected below.
  o.slow_playlists["Slow"] = 1000;
  restart(&o);
  auto create = [&](const std::string& name) {
    return client_->call("createPlaylist", {{"name", name}, {"songId", "song-01"}})
        .json.at("playlist").at("id").get<std::string>();
  };
  const std::string slow = create("Slow");
  const std::string quick = create("Quick");
  auto timed = [&](const std::string& id) {
    const auto t0 = std::chrono::steady_clock::now();
    Reply r = client_->call("getPlaylist", {{"id", id}});
    // The late answer must still be complete and correct, so the entries are checked inside the
    // timed call.
    EXPECT_EQ(ids(r.json.at("playlist").at("entry")), std::vector<std::string>{"song-01"});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  EXPECT_GE(timed(slow), 1.0);
  EXPECT_LT(timed(quick), 0.5);
}

TEST_F(ServerTest, UpdatePlaylistMakesItsChangeLateOnlyForThePlaylistsNamedSlow) {
  ServerOptions o = options_for(data_.path);
  o.slow_playlist_edits["Slow"] = 1000;
  restart(&o);
  auto create = [&](const std::string& name) {
    return client_->call("createPlaylist", {{"name", name}, {"songId", "song-01"}, {"songId", "song-02"}})
        .json.at("playlist").at("id").get<std::string>();
  };
  const std::string slow = create("Slow");
  const std::string quick = create("Quick");
  auto entries = [&](const std::string& id) { return ids(client_->call("getPlaylist", {{"id", id}}).json.at("playlist").at("entry")); };

  double took = 0;
  std::thread edit([&] {
    // The edit gets a client of its own, so that the request waiting in this thread cannot hold up
    // the read made through client_ meanwhile.
    Client own(server_->port());
    const auto t0 = std::chrono::steady_clock::now();
    own.call("updatePlaylist", {{"playlistId", slow}, {"songIndexToRemove", "0"}});
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
  // Gives the edit time to reach the server while leaving about 700 of its 1000 milliseconds for
  // the read below. A much longer sleep would let the edit finish first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // read while the edit waits: the list is as it was
  EXPECT_EQ(entries(slow), (std::vector<std::string>{"song-01", "song-02"}));
  // took is written by the other thread without a lock, so it may be read only after the join.
  edit.join();
  EXPECT_GE(took, 1.0);
  EXPECT_EQ(entries(slow), std::vector<std::string>{"song-02"});

  const auto t0 = std::chrono::steady_clock::now();
  client_->call("updatePlaylist", {{"playlistId", quick}, {"songIndexToRemove", "0"}});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
  EXPECT_EQ(entries(quick), std::vector<std::string>{"song-02"});
}

TEST_F(ServerTest, SharesWorkAndCanBeSwitchedOff) {
  Reply made = client_->call("createShare", {{"id", "song-06"}, {"description", "Listen"}});
  const Json& share = made.json.at("shares").at("share").at(0);
  std::string url = share.at("url");
  std::string prefix = "http://127.0.0.1:" + std::to_string(server_->port()) + "/share/";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  EXPECT_EQ(share.at("username"), "admin");
  EXPECT_EQ(share.at("visitCount"), 0);
  EXPECT_EQ(ids(share.at("entry")), std::vector<std::string>{"song-06"});
  httplib::Client raw("127.0.0.1", server_->port());
  // "/share/" has seven characters, so cutting at prefix.size() - 7 drops the scheme, host and
  // port and keeps a path starting with "/share/". The request carries no credentials and raises
  // the visit count from 0 to 1.
  auto page = raw.Get(url.substr(prefix.size() - 7).c_str());
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Cider Blues"), std::string::npos);
  EXPECT_EQ(client_->call("getShares").json.at("shares").at("share").at(0).at("visitCount"), 1);
  expect_error(client_->call("createShare"), 10, "missing parameter: 'id'");

  ServerOptions off = options_for(data_.path);
  off.sharing = false;
  restart(&off);
  // Unlike API errors this is a real HTTP 501 with plain text, so json is null and expect_error
  // cannot be used.
  Reply refused = client_->call("createShare", {{"id", "song-06"}});
  EXPECT_EQ(refused.status, 501);
  EXPECT_EQ(refused.body, "This endpoint is not implemented, but may be in future releases");
  EXPECT_EQ(refused.header("Cache-Control"), "no-cache");
  EXPECT_EQ(client_->call("getShares").status, 501);
  // Credentials are still checked first.
  expect_error(client_->call("createShare", {{"id", "song-06"}}, "admin", "bad"), 40,
               "Wrong username or password");
}

TEST_F(ServerTest, LyricsComeAsStructuredBlocks) {
  Reply cider = client_->call("getLyricsBySongId", {{"id", "song-06"}});
  const Json& blocks = cider.json.at("lyricsList").at("structuredLyrics");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks.at(0).at("synced"), true);
  EXPECT_EQ(blocks.at(0).at("lang"), "eng");
  EXPECT_EQ(blocks.at(0).at("displayTitle"), "Cider Blues");
  // start is in milliseconds, so this line begins half a second in. Unsynced blocks leave the key
  // out instead of sending zero.
  EXPECT_EQ(blocks.at(0).at("line").at(0), (Json{{"start", 500}, {"value", "Pour the cider slow and low"}}));
  EXPECT_EQ(blocks.at(1).at("synced"), false);
  EXPECT_FALSE(blocks.at(1).at("line").at(0).contains("start"));
  EXPECT_EQ(client_->call("getLyricsBySongId", {{"id", "song-01"}}).json.at("lyricsList"), Json::object());
}

// Each generated file must really be what its suffix and the catalogue say.
TEST_F(ServerTest, GeneratedAudioProbesAsTheAdvertisedFormats) {
  struct Case {
    const char* id;
    const char* format;
    const char* codec;
  };
  // Container and codec are checked separately because neither settles the other: song-07 and
  // song-08 are both WAV but hold different codecs. The long name for song-04 is how ffprobe
  // labels its whole MP4 family.
  const std::vector<Case> cases = {
      {"song-01", "mp3", "mp3"},          {"song-02", "mp3", "mp3"},
      {"song-03", "flac", "flac"},        {"song-04", "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
      {"song-05", "aac", "aac"},          {"song-06", "ogg", "vorbis"},
      {"song-07", "wav", "pcm_s16le"},    {"song-08", "wav", "adpcm_ima_wav"},
      {"song-09", "flac", "flac"},        {"song-10", "ogg", "vorbis"},
  };
  TempDir tmp;
  const Catalog& c = server_->catalog();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    const MediaFile& m = c.media[c.song(k.id)->media];
    fs::path out = tmp.path / (std::string(k.id) + ".json");
    // run_process writes the child's output to the given path, which is read back below, so a
    // failed run has to stop the test before parsing.
    ASSERT_EQ(run_process({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                           "-show_streams", m.path.string()},
                          out),
              0);
    Json probe = Json::parse(read_file(out));
    EXPECT_EQ(probe.at("format").at("format_name"), k.format);
    EXPECT_EQ(probe.at("streams").at(0).at("codec_name"), k.codec);
  }
  // The MP3s carry the LAME header with encoder delay and padding.
  std::string mp3 = read_file(c.media[c.song("song-01")->media].path);
  // The LAME encoder labels this header "Info" for constant bitrate and "Xing" for variable
  // bitrate, which is why the two MP3s are searched for different words.
  EXPECT_NE(mp3.find("Info"), std::string::npos);
  EXPECT_NE(mp3.find("LAME"), std::string::npos);
  EXPECT_NE(read_file(c.media[c.song("song-02")->media].path).find("Xing"), std::string::npos);

  Reply song = client_->call("getSong", {{"id", "song-03"}});
  EXPECT_EQ(song.json.at("song").at("samplingRate"), 48000);
  EXPECT_EQ(song.json.at("song").at("bitDepth"), 24);
  EXPECT_EQ(client_->call("getSong", {{"id", "song-08"}}).json.at("song").at("channelCount"), 1);
}

TEST_F(ServerTest, SyntheticCatalogueAddsMetadataOverRealFiles) {
  ServerOptions big = options_for(data_.path);
  // The first and third numbers add songs and albums to the real ones: 3000 + 13 gives 3013 songs
  // and 600 + 5 gives 605 albums.
  big.synthetic = {3000, 300, 600};
  restart(&big);
  Reply status = client_->call("getScanStatus");
  EXPECT_EQ(status.json.at("scanStatus").at("count"), 3013);
  Reply list = client_->call("getAlbumList2", {{"type", "alphabeticalByName"}, {"size", "500"},
                                               {"offset", "500"}});
  EXPECT_EQ(list.header("x-total-count"), "605");
  // Offset 500 of 605 albums leaves 105. In the search below, offset 2900 of 3013 songs leaves
  // 113, so both pages end before their limit of 500.
  EXPECT_EQ(list.json.at("albumList2").at("album").size(), 105u);
  Reply page = client_->call("search3", {{"query", ""}, {"songCount", "500"}, {"songOffset", "2900"},
                                         {"artistCount", "0"}, {"albumCount", "0"}});
  EXPECT_EQ(page.json.at("searchResult3").at("song").size(), 113u);
  Reply stream = client_->call("stream", {{"id", "sso-000042"}});
  EXPECT_EQ(stream.status, 200);
  EXPECT_GT(stream.body.size(), 1000u);
}

TEST(TestServerExecutable, PrintsItsPortServesAndStopsOnSigterm) {
  TempDir data;
  // Carries the child's standard output to the test. With port 0, the line printed there is how
  // the test learns the real port.
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child, standard output becomes the write end of the pipe. Both original descriptors
    // are then closed, since descriptor 1 keeps the pipe open.
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    std::string media = shared_media().string();
    std::string dir = data.path.string();
    // execl takes a variable argument list, so the end marker needs the cast to be passed as a
    // pointer.
    execl(VT_TESTSERVER_EXE, VT_TESTSERVER_EXE, "--port", "0", "--data", dir.c_str(), "--media",
          media.c_str(), "--user", "alice", "--password", "s3cret", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without flushing the parent's copied buffers or
    // running its exit handlers in the child.
    _exit(127);
  }
  // Without this the parent would itself hold a write end, and the read loop would wait forever if
  // the child died before printing a line.
  close(out_pipe[1]);
  std::string line;
  char ch = 0;
  while (read(out_pipe[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  // After this a further write to standard output by the child would hit a broken pipe, so the
  // server must print nothing there after its first line.
  close(out_pipe[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  int port = std::stoi(line.substr(prefix.size()));
  Client client(port);
  EXPECT_EQ(client.call("ping", {}, "alice", "s3cret").json.at("status"), "ok");
  // The account given on the command line replaces the admin one, so credentials that work in the
  // fixture must fail here.
  EXPECT_EQ(client.call("ping", {}, "admin", "admin").json.at("status"), "failed");
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A process killed by SIGTERM's default action does not count as exited, so this check requires
  // the server to handle the signal and return from a normal shutdown with status 0.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vt::testserver
