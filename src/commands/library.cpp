// The music-server commands (`nd_`). Each runs on the task pool, works on a
// copy of the current server client, and answers with compact JSON written
// straight from the records. Failures travel as exceptions whose text is the
// command's error: NotLoggedIn ("not logged in") and NdError ("network
// error: ...", "server error: ...", "unexpected response: ...").
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app_state.h"
#include "lib/command.h"
#include "lib/library_commands.h"
#include "navidrome/client.h"
#include "navidrome/current_client.h"
#include "navidrome/records.h"
#include "navidrome/replies.h"

namespace vt {

namespace {

// A copy of the signed-in client; the slot's lock is held only to copy it.
NavidromeClient current(CommandCall& call) { return client(*call.state<AppState>()); }

// One record, or a list of records, as the command's JSON result.
template <typename R>
CommandResult records_result(const R& value) {
  return CommandResult::json_text(to_json_text(value));
}

// The usual shape of a library command: one request on the current client,
// the reply member `reply_key` read as `Reply`, and `pick` choosing what to
// return from it (the record itself, or the list out of a reply wrapper):
//
//   return fetch<reply::genres::List>(call, "getGenres", {}, "genres",
//                                     [](auto& r) { return std::move(r.genre); });
template <typename Reply, typename Pick>
CommandResult fetch(CommandCall& call, std::string_view endpoint, const QueryPairs& params,
                    std::string_view reply_key, Pick pick) {
  auto reply = current(call).call<Reply>(endpoint, params, reply_key);
  return records_result(pick(reply));
}

// Signs in: a new client (with its own connection pool) proves the
// credentials with one ping, and only then replaces the current client. A
// failed sign-in leaves the earlier client current.
CommandResult nd_login(CommandCall& call) {
  std::string server = call.args().text("server");
  std::string username = call.args().text("username");
  std::string password = call.args().text("password");
  auto state = call.state<AppState>();
  NavidromeClient fresh(std::move(server), std::move(username), std::move(password));
  fresh.call<nlohmann::json>("ping", {}, "");
  state->current_client.set(std::move(fresh));
  return CommandResult::null();
}

// The signed cover-art address for places outside the web view (Now
// Playing, Discord); no request is made.
CommandResult nd_cover_url(CommandCall& call) {
  std::string id = call.args().text("id");
  std::uint32_t size = call.args().u32("size");
  return CommandResult::json(current(call).cover_url(id, size));
}

CommandResult json_result(std::string text) { return CommandResult::json_text(std::move(text)); }

}  // namespace

std::vector<Command> library_commands() {
  return {
      {"nd_login", CommandKind::Async, nd_login},
      {"nd_cover_url", CommandKind::Async, nd_cover_url},

      // Folder-scoped listings and search.
      {"nd_get_albums", CommandKind::Async,
       [](CommandCall& call) {
         const auto& a = call.args();
         auto list_type = a.text("listType");
         auto offset = a.u32("offset");
         auto size = a.u32("size");
         auto folders = a.opt_u32_list("folders");
         return json_result(nd_get_albums(*call.state<AppState>(), list_type, offset, size, folders));
       }},
      {"nd_get_songs", CommandKind::Async,
       [](CommandCall& call) {
         const auto& a = call.args();
         auto offset = a.u32("offset");
         auto size = a.u32("size");
         auto folders = a.opt_u32_list("folders");
         return json_result(nd_get_songs(*call.state<AppState>(), offset, size, folders));
       }},
      {"nd_get_songs_by_genre", CommandKind::Async,
       [](CommandCall& call) {
         const auto& a = call.args();
         auto genre = a.text("genre");
         auto offset = a.u32("offset");
         auto size = a.u32("size");
         auto folders = a.opt_u32_list("folders");
         return json_result(nd_get_songs_by_genre(*call.state<AppState>(), genre, offset, size, folders));
       }},
      {"nd_search", CommandKind::Async,
       [](CommandCall& call) {
         const auto& a = call.args();
         auto query = a.text("query");
         auto count = a.u32("count");
         auto folders = a.opt_u32_list("folders");
         return json_result(nd_search(*call.state<AppState>(), query, count, folders));
       }},
      {"nd_get_artists", CommandKind::Async,
       [](CommandCall& call) {
         auto folders = call.args().opt_u32_list("folders");
         return json_result(nd_get_artists(*call.state<AppState>(), folders));
       }},

      // Items and catalogues.
      {"nd_get_album", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         return json_result(nd_get_album(*call.state<AppState>(), id));
       }},
      {"nd_get_artist", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         return json_result(nd_get_artist(*call.state<AppState>(), id));
       }},
      {"nd_get_playlist", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         return json_result(nd_get_playlist(*call.state<AppState>(), id));
       }},
      {"nd_get_playlists", CommandKind::Async,
       [](CommandCall& call) { return json_result(nd_get_playlists(*call.state<AppState>())); }},
      {"nd_get_genres", CommandKind::Async,
       [](CommandCall& call) { return json_result(nd_get_genres(*call.state<AppState>())); }},
      {"nd_get_music_folders", CommandKind::Async,
       [](CommandCall& call) { return json_result(nd_get_music_folders(*call.state<AppState>())); }},
      {"nd_get_starred", CommandKind::Async,
       [](CommandCall& call) { return json_result(nd_get_starred(*call.state<AppState>())); }},
      {"nd_get_top_songs", CommandKind::Async,
       [](CommandCall& call) {
         auto artist = call.args().text("artist");
         auto count = call.args().u32("count");
         return json_result(nd_get_top_songs(*call.state<AppState>(), artist, count));
       }},
      {"nd_get_similar", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         auto count = call.args().u32("count");
         return json_result(nd_get_similar(*call.state<AppState>(), id, count));
       }},

      // Library edits.
      {"nd_set_starred", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         auto starred = call.args().boolean("starred");
         nd_set_starred(*call.state<AppState>(), id, starred);
         return CommandResult::null();
       }},
      {"nd_create_playlist", CommandKind::Async,
       [](CommandCall& call) {
         auto name = call.args().text("name");
         return json_result(nd_create_playlist(*call.state<AppState>(), name));
       }},
      {"nd_add_to_playlist", CommandKind::Async,
       [](CommandCall& call) {
         auto playlist_id = call.args().text("playlistId");
         auto song_id = call.args().text("songId");
         nd_add_to_playlist(*call.state<AppState>(), playlist_id, song_id);
         return CommandResult::null();
       }},
      {"nd_update_playlist", CommandKind::Async,
       [](CommandCall& call) {
         auto playlist_id = call.args().text("playlistId");
         auto name = call.args().opt_text("name");
         auto is_public = call.args().opt_boolean("public");
         nd_update_playlist(*call.state<AppState>(), playlist_id, name, is_public);
         return CommandResult::null();
       }},
      {"nd_remove_from_playlist", CommandKind::Async,
       [](CommandCall& call) {
         auto playlist_id = call.args().text("playlistId");
         auto index = call.args().u32("index");
         nd_remove_from_playlist(*call.state<AppState>(), playlist_id, index);
         return CommandResult::null();
       }},
      {"nd_delete_playlist", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         nd_delete_playlist(*call.state<AppState>(), id);
         return CommandResult::null();
       }},
      {"nd_scrobble", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         auto submission = call.args().boolean("submission");
         nd_scrobble(*call.state<AppState>(), id, submission);
         return CommandResult::null();
       }},
      {"nd_set_rating", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         auto rating = call.args().u8("rating");
         nd_set_rating(*call.state<AppState>(), id, rating);
         return CommandResult::null();
       }},
      {"nd_create_share", CommandKind::Async,
       [](CommandCall& call) {
         auto id = call.args().text("id");
         return json_result(nd_create_share(*call.state<AppState>(), id));
       }},

      // Lyrics: the server first, then the public lyrics services.
      {"nd_get_lyrics", CommandKind::Async,
       [](CommandCall& call) {
         const auto& a = call.args();
         LyricsQuery query;
         query.song_id = a.text("songId");
         query.artist = a.text("artist");
         query.title = a.text("title");
         query.album = a.text("album");
         query.duration = a.opt_u32("duration");
         return json_result(nd_get_lyrics(*call.state<AppState>(), query));
       }},
  };
}

}  // namespace vt
