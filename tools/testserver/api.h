#pragma once
// The Subsonic REST endpoints under /rest/, answering like Navidrome: the
// same envelope, error codes and texts, list shapes and stream headers.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog.h"
#include "covers.h"
#include "paced_body.h"
#include "store.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace vt::testserver {

struct View;

struct ApiSettings {
  // name -> password; kept in memory only, never written to disk.
  std::vector<std::pair<std::string, std::string>> users;
  std::string admin;
  bool sharing = true;
  BodyPacing pacing;
  // When set, the body of every stream instead of the song's file.
  std::filesystem::path stream_body;
  // While this file exists, `stream` refuses every song (empty: never).
  std::filesystem::path refuse_streams_while;
  // Playlist name -> milliseconds that `getPlaylist` waits before answering.
  std::map<std::string, int> slow_playlists;
  // Playlist name -> milliseconds that `updatePlaylist` waits before it
  // edits the list.
  std::map<std::string, int> slow_playlist_edits;
};

class Api {
 public:
  Api(const Catalog& catalog, Store& store, Covers& covers, ApiSettings settings);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Answers one request for /rest/<endpoint>.
  void handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);
  // Answers the public page of a share (/share/<id>).
  void share_page(const std::string& id, const httplib::Request& req, httplib::Response& res);

  struct Ctx;
  using Handler = void (Api::*)(Ctx&);

 private:
  void ping(Ctx&);
  void get_license(Ctx&);
  void get_open_subsonic_extensions(Ctx&);
  void get_music_folders(Ctx&);
  void get_user(Ctx&);
  void get_scan_status(Ctx&);
  void get_artists(Ctx&);
  void get_indexes(Ctx&);
  void get_artist(Ctx&);
  void get_album(Ctx&);
  void get_song(Ctx&);
  void get_album_list2(Ctx&);
  void get_random_songs(Ctx&);
  void get_songs_by_genre(Ctx&);
  void get_genres(Ctx&);
  void search3(Ctx&);
  void get_starred2(Ctx&);
  void get_now_playing(Ctx&);
  void get_playlists(Ctx&);
  void get_playlist(Ctx&);
  void create_playlist(Ctx&);
  void update_playlist(Ctx&);
  void delete_playlist(Ctx&);
  void star(Ctx&);
  void unstar(Ctx&);
  void set_rating(Ctx&);
  void scrobble(Ctx&);
  void get_top_songs(Ctx&);
  void get_similar_songs2(Ctx&);
  void get_lyrics_by_song_id(Ctx&);
  void get_lyrics(Ctx&);
  void get_cover_art(Ctx&);
  void stream(Ctx&);
  void get_shares(Ctx&);
  void create_share(Ctx&);
  void update_share(Ctx&);
  void delete_share(Ctx&);

  void set_star(Ctx&, bool on);
  bool authenticate(Ctx&);
  std::string kind_of(const std::string& id) const;
  bool may_edit(const Ctx&, const std::string& owner) const;

  const Catalog& catalog_;
  Store& store_;
  Covers& covers_;
  ApiSettings settings_;
  std::map<std::string, Handler> handlers_;
  // Each song's folder, in catalog order: paging through the songs reads
  // this small column instead of every skipped song's record.
  std::vector<int> song_folders_;
  // A song's reply text for a user who has no marks on it; the catalogue
  // never changes, so it is made once (empty until then).
  void append_song_text(const View& v, std::size_t index, std::string& out);
  std::mutex song_texts_mutex_;
  std::vector<std::string> song_texts_;

  struct NowPlaying {
    std::string user;
    std::string song;
    std::string player;
    Clock::time_point since;
  };
  std::mutex now_playing_mutex_;
  std::vector<NowPlaying> now_playing_;
  // Makes every song's text once the server is up, ahead of the first
  // pages asked for; stopped and joined first when the Api goes.
  std::jthread song_texts_filler_;
};

}  // namespace vt::testserver
