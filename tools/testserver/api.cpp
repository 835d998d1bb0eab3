/*
 * Answers a music server's API calls from a catalog held in memory. A request enters through
 * handle, which picks the reply format, checks the required parameters and the login, and then
 * calls the member function listed for the endpoint in handlers_. Handlers write their answer
 * through the Ctx made for that request, or throw ApiError, which handle turns into a failure
 * reply in the same format. Meanwhile a background thread started by the constructor renders the
 * songs' JSON into song_texts_, which is shared under song_texts_mutex_.
 */
#include "api.h"

#include <algorithm>
#include <cctype>

#include "api_context.h"

namespace vt::testserver {

namespace {

constexpr const char* kNotImplemented = "This endpoint is not implemented, but may be in future releases";
constexpr const char* kGone = "This endpoint will not be implemented";

// Accepts a letter, _ or $ first, then digits and dots too: "lib.cb1" passes, "1cb" and "a(b" do
// not. The casts to unsigned char are needed because the character tests are undefined for
// negative values.
bool valid_callback(const std::string& cb) {
  if (cb.empty()) return false;
  auto first = static_cast<unsigned char>(cb[0]);
  if (!(std::isalpha(first) || cb[0] == '_' || cb[0] == '$')) return false;
  return std::all_of(cb.begin(), cb.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || c == '.';
  });
}

// Turns pairs of hex digits in either case into bytes: "6a4B" becomes "jK". An odd length or a
// character that is no hex digit gives an empty string, not the part decoded so far.
std::string hex_decode(const std::string& hex) {
  std::string out;
  if (hex.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      char c = hex[i + k];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return {};
    }
    out.push_back(static_cast<char>(value));
  }
  return out;
}

}  // namespace

Api::Api(const Catalog& catalog, Store& store, Covers& covers, ApiSettings settings)
    : catalog_(catalog), store_(store), covers_(covers), settings_(std::move(settings)) {
  song_folders_.reserve(catalog_.songs.size());
  for (const auto& song : catalog_.songs) song_folders_.push_back(song.folder);
  // Sized before the thread starts, since the thread writes to its slots by index; slot i belongs
  // to catalog_.songs[i], as in song_folders_.
  song_texts_.resize(catalog_.songs.size());
  // Renders each song as seen by nobody, with no annotations. The stop request is looked at before
  // each song, so a shutdown waits for one song at most, not for the whole catalog.
  song_texts_filler_ = std::jthread([this](const std::stop_token& stop) {
    const std::unordered_map<std::string, Annotation> no_marks;
    const std::string nobody;
    const View v{catalog_, no_marks, nobody};
    for (std::size_t i = 0; i < catalog_.songs.size() && !stop.stop_requested(); ++i) {
      // The slow rendering happens outside the lock, which is held only to store the text. A slot
      // that already has text keeps it.
      std::string text = go_json(song_json(v, catalog_.songs[i]));
      std::lock_guard lock(song_texts_mutex_);
      if (song_texts_[i].empty()) song_texts_[i] = std::move(text);
    }
  });
  handlers_ = {
      {"ping", &Api::ping},
      {"getLicense", &Api::get_license},
      {"getOpenSubsonicExtensions", &Api::get_open_subsonic_extensions},
      {"getMusicFolders", &Api::get_music_folders},
      {"getUser", &Api::get_user},
      {"getScanStatus", &Api::get_scan_status},
      {"getArtists", &Api::get_artists},
      {"getIndexes", &Api::get_indexes},
      {"getArtist", &Api::get_artist},
      {"getAlbum", &Api::get_album},
      {"getSong", &Api::get_song},
      {"getAlbumList2", &Api::get_album_list2},
      {"getRandomSongs", &Api::get_random_songs},
      {"getSongsByGenre", &Api::get_songs_by_genre},
      {"getGenres", &Api::get_genres},
      {"search3", &Api::search3},
      {"getStarred2", &Api::get_starred2},
      {"getNowPlaying", &Api::get_now_playing},
      {"getPlaylists", &Api::get_playlists},
      {"getPlaylist", &Api::get_playlist},
      {"createPlaylist", &Api::create_playlist},
      {"updatePlaylist", &Api::update_playlist},
      {"deletePlaylist", &Api::delete_playlist},
      {"star", &Api::star},
      {"unstar", &Api::unstar},
      {"setRating", &Api::set_rating},
      {"scrobble", &Api::scrobble},
      {"getTopSongs", &Api::get_top_songs},
      {"getSimilarSongs2", &Api::get_similar_songs2},
      {"getLyricsBySongId", &Api::get_lyrics_by_song_id},
      {"getLyrics", &Api::get_lyrics},
      {"getCoverArt", &Api::get_cover_art},
      {"stream", &Api::stream},
      {"download", &Api::stream},
      {"getShares", &Api::get_shares},
      {"createShare", &Api::create_share},
      {"updateShare", &Api::update_share},
      {"deleteShare", &Api::delete_share},
  };
}

Api::~Api() = default;

// A password in p settles the matter alone: when it is wrong, t and s are not tried. Without p, t
// must equal the MD5 hex of the password followed by the salt s, and an empty salt is refused.
bool Api::authenticate(Ctx& ctx) {
  auto u = ctx.get("u");
  const std::string* password = nullptr;
  // The loop does not stop at a match, so the last entry with the name counts. Without u, password
  // stays null and the login fails.
  for (const auto& [name, pass] : settings_.users) {
    if (u && name == *u) password = &pass;
  }
  if (password == nullptr) return false;
  if (auto p = ctx.get("p")) {
    std::string given = *p;
    if (given.rfind("enc:", 0) == 0) given = hex_decode(given.substr(4));
    return given == *password;
  }
  auto t = ctx.get("t");
  auto s = ctx.get("s");
  if (t && s && !s->empty()) return md5_hex(*password + *s) == *t;
  return false;
}

void Api::handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res) {
  Ctx ctx{req, res, endpoint, {}, "xml", {}, {}, nullptr, &store_, &catalog_, nullptr};
  // The format is settled before anything can fail, so that errors are also sent in it. A jsonp
  // request whose callback is not acceptable gets plain JSON, and an unknown format gets XML.
  auto f = ctx.get("f").value_or("xml");
  if (f == "json") {
    ctx.format = "json";
  } else if (f == "jsonp") {
    ctx.callback = ctx.get("callback").value_or("");
    ctx.format = valid_callback(ctx.callback) ? "jsonp" : "json";
  }
  try {
    // Answered ahead of the parameter and login checks, so a client can ask for the extensions
    // without credentials.
    if (endpoint == "getOpenSubsonicExtensions") {
      get_open_subsonic_extensions(ctx);
      return;
    }
    // Checked in this order, so a request with none of them is told about u. The dereferences of u
    // and c below rely on this check.
    for (const char* required : {"u", "v", "c"}) {
      if (!ctx.get(required)) throw missing(required);
    }
    if (!authenticate(ctx)) throw ApiError{40, "Wrong username or password"};
    ctx.user = *ctx.get("u");
    ctx.client = *ctx.get("c");

    static const std::set<std::string> kShareEndpoints = {"getShares", "createShare",
                                                          "updateShare", "deleteShare"};
    static const std::set<std::string> k501 = {
        "getPodcasts", "getNewestPodcasts", "refreshPodcasts", "createPodcastChannel",
        "deletePodcastChannel", "deletePodcastEpisode", "downloadPodcastEpisode",
        "getPodcastEpisode", "createUser", "updateUser", "deleteUser", "changePassword",
        "jukeboxControl"};
    static const std::set<std::string> k410 = {"search", "getChatMessages", "addChatMessage",
                                               "getVideos", "getVideoInfo", "getCaptions", "hls"};
    // The share endpoints are refused here only while sharing is off; otherwise they go on to
    // handlers_. These refusals, like the 410 and 404 below, are plain text with a real HTTP
    // status and come after the login, so a bad login hears of error 40 first.
    if (k501.count(endpoint) || (!settings_.sharing && kShareEndpoints.count(endpoint))) {
      res.status = 501;
      res.set_header("Cache-Control", "no-cache");
      res.set_content(kNotImplemented, "text/plain; charset=utf-8");
      return;
    }
    if (k410.count(endpoint)) {
      res.status = 410;
      res.set_content(kGone, "text/plain; charset=utf-8");
      return;
    }
    auto it = handlers_.find(endpoint);
    if (it == handlers_.end()) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    (this->*(it->second))(ctx);
  } catch (const ApiError& e) {
    // An API failure travels as HTTP 200 with the error in the body. Headers are cleared because
    // the handler may have set some before it threw.
    res.status = 200;
    res.headers.clear();
    ctx.fail(e);
  } catch (const std::exception& e) {
    res.status = 200;
    res.headers.clear();
    // Any other standard exception is reported the same way under code 0, with its message
    // appended.
    ctx.fail(ApiError{0, std::string("Internal Server Error: ") + e.what()});
  }
}

// ---- system -------------------------------------------------------------

void Api::ping(Ctx& ctx) { ctx.ok(); }

void Api::get_license(Ctx& ctx) { ctx.ok("license", Json{{"valid", true}}); }

void Api::get_open_subsonic_extensions(Ctx& ctx) {
  Json list = Json::array();
  auto ext = [&](const char* name, std::vector<int> versions) {
    list.push_back(Json{{"name", name}, {"versions", versions}});
  };
  ext("transcodeOffset", {1});
  ext("formPost", {1});
  ext("songLyrics", {1, 2});
  ext("indexBasedQueue", {1});
  ext("transcoding", {1});
  ext("playbackReport", {1});
  ext("topSongsByArtistId", {1});
  ctx.ok("openSubsonicExtensions", std::move(list));
}

void Api::get_music_folders(Ctx& ctx) {
  Json list = Json::array();
  for (const auto& f : catalog_.folders) list.push_back(Json{{"id", f.id}, {"name", f.name}});
  Json payload = Json::object();
  // With no folders the musicFolder key is left out instead of holding an empty array.
  if (!list.empty()) payload["musicFolder"] = std::move(list);
  ctx.ok("musicFolders", std::move(payload));
}

void Api::get_user(Ctx& ctx) {
  std::string name = ctx.get("username").value_or(ctx.user);
  bool admin = ctx.user == settings_.admin;
  // Tested before the name is looked up, so a user who is not the admin gets error 50 for any
  // other name, whether it exists or not; only the admin can get 70 for an unknown one.
  if (name != ctx.user && !admin) throw ApiError{50, "User is not authorized for the given operation"};
  bool known = std::any_of(settings_.users.begin(), settings_.users.end(),
                           [&](const auto& u) { return u.first == name; });
  if (!known) throw ApiError{70, "data not found"};
  Json folders = Json::array();
  for (const auto& f : catalog_.folders) folders.push_back(f.id);
  // adminRole describes the user asked about, not the caller. shareRole follows the same setting
  // by which handle refuses the share endpoints.
  ctx.ok("user", Json{{"username", name},
                      {"scrobblingEnabled", true},
                      {"adminRole", name == settings_.admin},
                      {"settingsRole", true},
                      {"downloadRole", true},
                      {"uploadRole", false},
                      {"playlistRole", true},
                      {"coverArtRole", true},
                      {"commentRole", false},
                      {"podcastRole", false},
                      {"streamRole", true},
                      {"jukeboxRole", false},
                      {"shareRole", settings_.sharing},
                      {"videoConversionRole", false},
                      {"folder", folders}});
}

void Api::get_scan_status(Ctx& ctx) {
  // folderCount is the number of albums, not of music folders: 2 folders with 30 albums and 400
  // songs give a count of 400 and a folderCount of 30.
  ctx.ok("scanStatus", Json{{"scanning", false},
                            {"count", static_cast<std::int64_t>(catalog_.songs.size())},
                            {"folderCount", static_cast<std::int64_t>(catalog_.albums.size())},
                            {"lastScan", rfc3339(catalog_.scanned)}});
}

}  // namespace vt::testserver
