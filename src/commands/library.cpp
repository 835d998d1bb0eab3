// The music-server commands (`nd_`). Each runs on the task pool, works on a
// copy of the current server client, and answers with compact JSON written
// straight from the records. Failures travel as exceptions whose text is the
// command's error: NotLoggedIn ("not logged in") and NdError ("network
// error: ...", "server error: ...", "unexpected response: ...").
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/artist_order.h"
#include "commands/library.h"
#include "commands/tables.h"
#include "core/app_state.h"
#include "core/command.h"
#include "core/current_client.h"
#include "navidrome/client.h"
#include "navidrome/json_text.h"
#include "navidrome/library_ops.h"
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
// failed sign-in leaves the earlier client current, and so does one that a
// later sign-in overtook while its server was slow to answer: the user has
// moved on to that account.
CommandResult nd_login(CommandCall& call) {
  // The arguments are read before the sign-in number is taken, so a call that fails on one of them
  // cannot overtake a sign-in already under way.
  std::string server = call.args().text("server");
  std::string username = call.args().text("username");
  std::string password = call.args().text("password");
  auto state = call.state<AppState>();
  // The number is taken before the slow ping, so it records the order in which sign-ins began, not
  // the order in which servers answered. If sign-in 1 is still waiting when sign-in 2 starts, the
  // counter stands at 2 and the first gives way at the check below, whichever ping returns first.
  const std::uint64_t mine = ++state->sign_ins;
  NavidromeClient fresh(std::move(server), std::move(username), std::move(password));
  // Only success matters here, so the reply is dropped. A failure throws out of the command before
  // the slot is touched, which is what keeps the earlier client current.
  fresh.call<nlohmann::json>("ping", {}, "");
  bool current = state->current_client.with([&](std::optional<NavidromeClient>& client) {
    // Comparing and storing happen under one hold of the slot, so no other sign-in can store
    // between them. One that starts just after the comparison does no harm: it has to take the
    // slot itself, so its client lands on top of this one.
    if (state->sign_ins.load() != mine) return false;
    client = std::move(fresh);
    return true;
  });
  // The ping succeeded, yet the page must not take this account for the current one, so being
  // overtaken is reported as an error and not as null.
  if (!current) return CommandResult::error("a later sign-in replaced this one");
  return CommandResult::null();
}

// The signed cover-art address for places outside the web view (Now
// Playing, Discord); no request is made.
CommandResult nd_cover_url(CommandCall& call) {
  std::string id = call.args().text("id");
  std::uint32_t size = call.args().u32("size");
  // The address is a plain string and still has to be encoded, hence `json` here and not
  // `json_text`.
  return CommandResult::json(current(call).cover_url(id, size));
}

// For text that is already JSON, as the bodies below return it. Encoding it again would give the
// page one quoted string in place of the records.
CommandResult json_result(std::string text) { return CommandResult::json_text(std::move(text)); }

}  // namespace

// Pairs each command name with a small handler that reads the arguments by the page's names, calls
// the body of the same name and wraps its result. The argument names are part of the contract with
// the page, so renaming one here means renaming it there too. Handlers read their arguments into
// locals first, so no request has gone out while arguments are still being read.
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
         // Leaving out the folders is not an error: the choice reaches the body empty, and
         // `folder_set` turns it into the requests to make.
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
         // Null is reached only when the edit did not throw, so for the commands without a result
         // it stands for success.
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
         // Both values are optional, so the page can send a new name, a new visibility or both;
         // one left out is handed on as absent, not as an empty name or false.
         auto name = call.args().opt_text("name");
         auto is_public = call.args().opt_boolean("public");
         nd_update_playlist(*call.state<AppState>(), playlist_id, name, is_public);
         return CommandResult::null();
       }},
      {"nd_remove_from_playlist", CommandKind::Async,
       [](CommandCall& call) {
         auto playlist_id = call.args().text("playlistId");
         // The entry is named by its position, which can tell two entries of the same song apart
         // where a song id could not. The position has to match the playlist as the server holds
         // it when the request arrives.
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
         // Filled field by field because the two sources need different things: the server lookup
         // uses only the song id, the public services use artist, title, album and the optional
         // duration.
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

namespace {

// Moves the items of `part` to the end of `into`. The first non-empty part is taken over whole,
// with no copying of items; later ones are moved item by item. Either way `part` is used up and
// must not be read afterwards.
template <typename T>
void append(std::vector<T>& into, std::vector<T>&& part) {
  if (into.empty()) {
    into = std::move(part);
  } else {
    into.insert(into.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
}

// Runs `fetch(folder)` for every entry of the folder set in order, one at a
// time, appending the items; a failure propagates and drops what was
// gathered.
template <typename T, typename Fetch>
std::vector<T> over_folders(const FolderChoice& folders, Fetch&& fetch) {
  // Results keep the order of the folder set: folders 3 and 1, asked in that order, give all of
  // folder 3's items before those of folder 1. Callers that cut the list afterwards depend on
  // this, since it decides which folder's items survive.
  std::vector<T> all;
  for (auto folder : folder_set(folders)) append(all, fetch(folder));
  return all;
}

// Keeps the first item for each id and leaves the order alone: ids a, b, a, c become a, b, c. The
// kept items are moved to a new list, which then replaces the old one.
template <typename T>
void remove_repeated_ids(std::vector<T>& items) {
  std::unordered_set<std::string> seen;
  seen.reserve(items.size());
  std::vector<T> kept;
  kept.reserve(items.size());
  for (auto& item : items) {
    // The set stores its own copy of the id, so moving the item away afterwards leaves the set
    // intact. The insertion has to come first, because a moved-from item may no longer hold its
    // id.
    if (seen.insert(item.id).second) kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

// Shortens only. Without the size test, `resize` would pad a short list with blank records up to
// `count`. A count of 0 empties the list.
template <typename T>
void cut(std::vector<T>& items, std::uint32_t count) {
  if (items.size() > count) items.resize(count);
}

}  // namespace

std::string nd_get_albums(AppState& state, const std::string& list_type, std::uint32_t offset, std::uint32_t size,
                          const FolderChoice& folders) {
  auto c = client(state);
  // `album_list` takes size before offset, the reverse of this function's own parameters. Both are
  // 32-bit numbers, so the compiler would not notice a swap; the song listings below have the same
  // turn.
  auto albums = over_folders<Album>(
      folders, [&](std::optional<std::uint32_t> folder) { return nd::album_list(c, list_type, size, offset, folder); });
  // Every folder was asked for the same page: the later folders fill only
  // the room the earlier ones left.
  cut(albums, size);
  return to_json_text(albums);
}

// Size and offset go to each folder separately and the joined list is not cut, unlike the albums
// above. Two folders asked for 100 songs each can therefore give 200, and a caller must not take
// the size as the upper limit of the whole list.
std::string nd_get_songs(AppState& state, std::uint32_t offset, std::uint32_t size, const FolderChoice& folders) {
  auto c = client(state);
  return to_json_text(over_folders<Song>(
      folders, [&](std::optional<std::uint32_t> folder) { return nd::song_list(c, size, offset, folder); }));
}

std::string nd_get_songs_by_genre(AppState& state, const std::string& genre, std::uint32_t offset,
                                  std::uint32_t size, const FolderChoice& folders) {
  // One copy of the client serves all the folders, so a sign-in halfway through cannot mix songs
  // from two accounts in one answer.
  auto c = client(state);
  return to_json_text(over_folders<Song>(folders, [&](std::optional<std::uint32_t> folder) {
    return nd::songs_by_genre(c, genre, size, offset, folder);
  }));
}

// Joins the replies in the order given, so on a repeated id the earlier reply's record wins.
// Artists, albums and songs are handled apart, and each list may hold up to `count` items by
// itself.
SearchResult merge_search(std::vector<SearchResult> replies, std::uint32_t count) {
  SearchResult merged;
  for (auto& reply : replies) {
    append(merged.artist, std::move(reply.artist));
    append(merged.album, std::move(reply.album));
    append(merged.song, std::move(reply.song));
  }
  // Repeats must go before the cut. With a count of 3 and replies a, b and a, c, the joined a, b,
  // a, c becomes a, b, c; cutting first would leave a, b, a and lose c.
  remove_repeated_ids(merged.artist);
  remove_repeated_ids(merged.album);
  remove_repeated_ids(merged.song);
  cut(merged.artist, count);
  cut(merged.album, count);
  cut(merged.song, count);
  return merged;
}

std::string nd_search(AppState& state, const std::string& query, std::uint32_t count, const FolderChoice& folders) {
  auto c = client(state);
  std::vector<SearchResult> replies;
  // Each folder is asked for the full count, because the others may turn out to have no matches.
  // If one request throws, the replies gathered so far are dropped and no partial result is
  // returned.
  for (auto folder : folder_set(folders)) replies.push_back(nd::search(c, query, count, folder));
  return to_json_text(merge_search(std::move(replies), count));
}

std::string nd_get_artists(AppState& state, const FolderChoice& folders) {
  auto c = client(state);
  auto all = over_folders<Artist>(folders, [&](std::optional<std::uint32_t> folder) { return nd::artists(c, folder); });
  // The folders' lists are merely joined end to end, so the order has to be made once over the
  // whole, after the last folder has been added.
  sort_artists(all);
  return to_json_text(all);
}

// The client copy is a temporary that lives until the end of the whole expression, so it outlasts
// the request. A sign-in meanwhile changes only the slot, not the copy in use. The one-line bodies
// below work the same way.
std::string nd_get_album(AppState& state, const std::string& id) { return to_json_text(nd::album(client(state), id)); }

std::string nd_get_artist(AppState& state, const std::string& id) {
  return to_json_text(nd::artist(client(state), id));
}

std::string nd_get_playlist(AppState& state, const std::string& id) {
  return to_json_text(nd::playlist(client(state), id));
}

std::string nd_get_playlists(AppState& state) { return to_json_text(nd::playlists(client(state))); }

std::string nd_get_genres(AppState& state) { return to_json_text(nd::genres(client(state))); }

std::string nd_get_music_folders(AppState& state) { return to_json_text(nd::music_folders(client(state))); }

std::string nd_get_starred(AppState& state) { return to_json_text(nd::starred_songs(client(state))); }

std::string nd_get_top_songs(AppState& state, const std::string& artist, std::uint32_t count) {
  return to_json_text(nd::top_songs(client(state), artist, count));
}

std::string nd_get_similar(AppState& state, const std::string& id, std::uint32_t count) {
  return to_json_text(nd::similar_songs(client(state), id, count));
}

void nd_set_starred(AppState& state, const std::string& id, bool starred) {
  nd::set_starred(client(state), id, starred);
}

std::string nd_create_playlist(AppState& state, const std::string& name) {
  return to_json_text(nd::create_playlist(client(state), name));
}

void nd_add_to_playlist(AppState& state, const std::string& playlist_id, const std::string& song_id) {
  nd::add_to_playlist(client(state), playlist_id, song_id);
}

// Despite its name, `rename_playlist` also carries the visibility, so a change of visibility alone
// goes through here with no name.
void nd_update_playlist(AppState& state, const std::string& playlist_id, const std::optional<std::string>& name,
                        std::optional<bool> is_public) {
  nd::rename_playlist(client(state), playlist_id, name, is_public);
}

void nd_remove_from_playlist(AppState& state, const std::string& playlist_id, std::uint32_t index) {
  nd::remove_from_playlist(client(state), playlist_id, index);
}

void nd_delete_playlist(AppState& state, const std::string& id) { nd::delete_playlist(client(state), id); }

void nd_scrobble(AppState& state, const std::string& id, bool submission) {
  nd::scrobble(client(state), id, submission);
}

void nd_set_rating(AppState& state, const std::string& id, std::uint8_t rating) {
  nd::set_rating(client(state), id, rating);
}

// The address is a bare string and not a record, so it is written out as a quoted JSON string
// here; the handler passes the text on as it is and would otherwise answer with invalid JSON.
std::string nd_create_share(AppState& state, const std::string& id) {
  std::string out;
  write_json_string(out, nd::create_share(client(state), id));
  return out;
}

std::string nd_get_lyrics(AppState& state, const LyricsQuery& query, const LyricsServices& services) {
  // Taken outside the `try`, so that not being signed in ends the command instead of passing for a
  // server without lyrics.
  auto c = client(state);
  try {
    auto blocks = nd::lyrics(c, query.song_id);
    // An empty list is no failure but still counts as no lyrics, and falls through to the public
    // services just as an `NdError` does. Exceptions of other types are not caught here.
    if (!blocks.empty()) return to_json_text(blocks);
  } catch (const NdError&) {
    // The server's failure only means the public services are asked.
  }
  auto found = fetch_lrclib(query.artist, query.title, query.album, query.duration, services);
  // Finding nothing is a normal outcome: the page gets an empty list to show, not an error or
  // null.
  return found ? to_json_text(*found) : std::string("[]");
}

}  // namespace vt
