// Every library command once against the real test server, signed in
// through nd_login, through the command registry.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "base/tests/desktop_test_app.h"
#include "base/tests/testserver_process.h"
#include "commands/library.h"
#include "core/app_state.h"

namespace vt {
namespace {

using nlohmann::json;

// Checks the library commands end to end: a separate server process holds a small catalogue, and
// each command goes through the registry and over HTTP to it. SetUp must start the server before
// it signs in, since nd_login needs the server's address and leaves the client in the shared
// AppState for later commands. The tests use call where success is expected and raw where an error
// may be acceptable. Expected ids and counts belong to the test server's own catalogue, so a
// change there has to be matched here.
class LibraryAgainstTestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<AppState>();
    app_.manage(state_);
    // GoogleTest builds a new fixture for each test, so each one starts its own server process.
    server_ = std::make_unique<testing::TestServerProcess>(VT_TESTSERVER_EXE,
                                                           std::string(VT_BINARY_DIR) + "/testserver-media");
    // The added slash makes sign-in cope with an address that ends in one. A fatal failure here
    // keeps the test body from running without a client.
    ASSERT_EQ(call("nd_login", {{"server", server_->base_url() + "/"}, {"username", "admin"}, {"password", "admin"}}),
              json(nullptr));
  }

  // The command's answer as JSON; an error fails the test and gives null.
  json call(const std::string& name, const json& args) {
    auto answer = raw(name, args);
    EXPECT_FALSE(answer.is_error()) << name << ": " << answer.text();
    return answer.is_error() ? json() : json::parse(answer.text());
  }
  CommandResult raw(const std::string& name, const json& args) {
    std::promise<CommandResult> answered;
    auto result = answered.get_future();
    // Dumping and parsing again turns literals such as 3 into unsigned JSON numbers, as they are
    // when read from text.
    invoke_handler(app_, Invocation{name, json::parse(args.dump()),
                                    [&answered](CommandResult r) { answered.set_value(std::move(r)); }});
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return CommandResult::error("no answer");
    }
    return result.get();
  }

  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.at("id").get<std::string>());
    return out;
  }

  testing::DesktopTestApp app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<testing::TestServerProcess> server_;
};

TEST_F(LibraryAgainstTestServer, EveryCommandOnce) {
  // Catalogue.
  auto folders = call("nd_get_music_folders", json::object());
  // A fatal check, because the next line indexes into the list.
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], (json{{"id", 1}, {"name", "Music"}}));

  // The folders are asked in the order 2, 1, but the merged list is ordered by artist name, so the
  // folder order does not show.
  auto artists = call("nd_get_artists", {{"folders", {2, 1}}});
  EXPECT_EQ(ids(artists), (std::vector<std::string>{"artist-1", "artist-5", "artist-3", "artist-4", "artist-2"}));
  EXPECT_EQ(artists[3].at("name"), "Les Étoiles");
  // Five keys: id, name, coverArt, albumCount and artistImageUrl. Absent values are sent as null,
  // so the count is the same for each artist.
  EXPECT_EQ(artists[0].size(), 5u);

  auto genres = call("nd_get_genres", json::object());
  ASSERT_FALSE(genres.empty());
  auto genre = genres[0].at("value").get<std::string>();
  // The genre comes from the server's own list. The size of 100 has to stay above that genre's
  // song count, or the comparison below would fail.
  auto by_genre = call("nd_get_songs_by_genre", {{"genre", genre}, {"offset", 0}, {"size", 100}});
  EXPECT_EQ(by_genre.size(), genres[0].at("songCount").get<std::size_t>());

  auto albums = call("nd_get_albums", {{"listType", "alphabeticalByName"}, {"offset", 0}, {"size", 3},
                                       {"folders", {1, 2}}});
  ASSERT_EQ(albums.size(), 3u);
  auto songs = call("nd_get_songs", {{"offset", 0}, {"size", 4}, {"folders", {1, 2}}});
  // Songs are not cut to the size after merging, unlike albums: two folders with up to 4 each give
  // 4 to 8.
  EXPECT_GE(songs.size(), 4u);
  EXPECT_LE(songs.size(), 8u);
  EXPECT_EQ(songs[0].size(), 16u);

  // Naming folder 1 twice brings the same artist back twice; the merged answer must hold it once.
  auto found = call("nd_search", {{"query", "kestrel"}, {"count", 2}, {"folders", {1, 1}}});
  EXPECT_EQ(ids(found.at("artist")), std::vector<std::string>{"artist-3"});
  EXPECT_LE(found.at("song").size(), 2u);

  // Items.
  auto album = call("nd_get_album", {{"id", "album-3"}});
  EXPECT_EQ(album.at("name"), "Kestrel");
  EXPECT_EQ(album.at("song").size(), album.at("songCount").get<std::size_t>());
  auto artist = call("nd_get_artist", {{"id", "artist-3"}});
  EXPECT_EQ(ids(artist.at("album")), std::vector<std::string>{"album-3"});
  auto top = call("nd_get_top_songs", {{"artist", artist.at("name")}, {"count", 2}});
  EXPECT_EQ(top.size(), 2u);
  // The server may have no similar songs to offer, so either a result or its own refusal passes;
  // other errors do not.
  auto similar = raw("nd_get_similar", {{"id", "song-07"}, {"count", 3}});
  EXPECT_TRUE(!similar.is_error() || similar.text().rfind("server error: ", 0) == 0) << similar.text();

  // Stars and ratings.
  EXPECT_EQ(call("nd_set_starred", {{"id", "song-07"}, {"starred", true}}), json(nullptr));
  EXPECT_EQ(ids(call("nd_get_starred", json::object())), std::vector<std::string>{"song-07"});
  EXPECT_EQ(call("nd_set_starred", {{"id", "song-07"}, {"starred", false}}), json(nullptr));
  EXPECT_EQ(call("nd_get_starred", json::object()), json::array());
  // The rating is limited to 5 before it is sent, which the next line confirms by reading the song
  // back through its album.
  EXPECT_EQ(call("nd_set_rating", {{"id", "song-07"}, {"rating", 200}}), json(nullptr));
  EXPECT_EQ(call("nd_get_album", {{"id", "album-3"}}).at("song")[0].at("userRating"), 5);
  EXPECT_EQ(call("nd_scrobble", {{"id", "song-07"}, {"submission", true}}), json(nullptr));

  // Playlists.
  auto created = call("nd_create_playlist", {{"name", "Road trip"}});
  // The server chooses the id, so the following calls take it from this answer.
  auto playlist_id = created.at("id").get<std::string>();
  EXPECT_EQ(created.at("entry"), json::array());
  EXPECT_EQ(call("nd_add_to_playlist", {{"playlistId", playlist_id}, {"songId", "song-07"}}), json(nullptr));
  EXPECT_EQ(call("nd_add_to_playlist", {{"playlistId", playlist_id}, {"songId", "song-08"}}), json(nullptr));
  EXPECT_EQ(call("nd_update_playlist", {{"playlistId", playlist_id}, {"name", "Night drive"}, {"public", true}}),
            json(nullptr));
  // Indexes count from 0: with song-07 and song-08 in the list, removing index 0 leaves song-08.
  EXPECT_EQ(call("nd_remove_from_playlist", {{"playlistId", playlist_id}, {"index", 0}}), json(nullptr));
  auto playlist = call("nd_get_playlist", {{"id", playlist_id}});
  EXPECT_EQ(playlist.at("name"), "Night drive");
  EXPECT_EQ(ids(playlist.at("entry")), std::vector<std::string>{"song-08"});
  EXPECT_EQ(ids(call("nd_get_playlists", json::object())), std::vector<std::string>{playlist_id});
  EXPECT_EQ(call("nd_delete_playlist", {{"id", playlist_id}}), json(nullptr));
  EXPECT_EQ(call("nd_get_playlists", json::object()), json::array());

  // Shares.
  auto share = call("nd_create_share", {{"id", "song-07"}});
  ASSERT_TRUE(share.is_string());
  EXPECT_EQ(share.get<std::string>().rfind("http", 0), 0u);
}

TEST_F(LibraryAgainstTestServer, LyricsFromTheServerFirst) {
  // The public services point at a closed loopback port: nothing leaves
  // the machine, and a song without server lyrics finds none.
  LyricsServices nowhere{"http://127.0.0.1:9", "http://127.0.0.1:9", "Vantorin (test)"};
  // Called directly, not through the registry, so that the test can pass its own service
  // addresses.
  auto with = json::parse(nd_get_lyrics(*state_, {"song-06", "The Brass Orchard", "Cider Blues", "", 12}, nowhere));
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(with[0].at("synced"), true);
  EXPECT_EQ(with[0].at("line")[0].at("start"), 500);
  EXPECT_EQ(nd_get_lyrics(*state_, {"song-01", "Aurora Lane", "First Light", "", std::nullopt}, nowhere), "[]");
}

}  // namespace
}  // namespace vt
