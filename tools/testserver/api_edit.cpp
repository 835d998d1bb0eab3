// Playlists and the user's annotations (stars, ratings, plays).
#include <algorithm>
#include <chrono>
#include <thread>

#include "api_context.h"

namespace vt::testserver {

// ---- playlists ----------------------------------------------------------

bool Api::may_edit(const Ctx& ctx, const std::string& owner) const {
  // Being public makes a list readable, not editable: only its owner and the configured admin
  // pass.
  return owner == ctx.user || ctx.user == settings_.admin;
}

void Api::get_playlists(Ctx& ctx) {
  Json list = Json::array();
  for (const auto& row : store_.playlists(ctx.user)) {
    list.push_back(playlist_json(ctx.view(), row, false));
  }
  Json payload = Json::object();
  if (!list.empty()) payload["playlist"] = std::move(list);
  ctx.ok("playlists", std::move(payload));
}

void Api::get_playlist(Ctx& ctx) {
  std::string id = ctx.require("id");
  auto row = store_.playlist(id);
  // Another user's private list gets the same answer as one that does not exist, so its existence
  // is not revealed. The admin has no exception here.
  if (!row || (!row->is_public && row->owner != ctx.user)) throw ApiError{70, "playlist not found"};
  if (auto slow = settings_.slow_playlists.find(row->name); slow != settings_.slow_playlists.end()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(slow->second));
    // the list as it stands when the answer goes out, changes meanwhile included
    row = store_.playlist(id);
    if (!row) throw ApiError{70, "playlist not found"};
  }
  ctx.ok("playlist", playlist_json(ctx.view(), *row, true));
}

void Api::create_playlist(Ctx& ctx) {
  auto playlist_id = ctx.get("playlistId");
  auto name = ctx.get("name");
  std::vector<std::string> songs;
  // Unknown song ids are dropped without an error; the order and any repeats of the rest are kept.
  for (const auto& id : ctx.all("songId")) {
    if (catalog_.song(id) != nullptr) songs.push_back(id);
  }
  std::string now = rfc3339(Clock::now());
  std::string id;
  // A playlistId takes precedence over a name. The songs are replaced as a whole, so a call
  // without songId empties the list, and a name sent along renames it.
  if (playlist_id && !playlist_id->empty()) {
    auto row = store_.playlist(*playlist_id);
    if (!row) throw ApiError{70, "playlist not found"};
    if (!may_edit(ctx, row->owner)) throw ApiError{50, "User is not authorized for the given operation"};
    store_.replace_playlist_songs(*playlist_id, songs, now);
    if (name && !name->empty()) {
      PlaylistChange change;
      change.name = *name;
      store_.update_playlist(*playlist_id, change, now);
    }
    id = *playlist_id;
  } else if (name && !name->empty()) {
    id = store_.create_playlist(ctx.user, *name, songs, now).id;
  } else {
    throw ApiError{0, "Internal Server Error: required parameter name is missing"};
  }
  ctx.ok("playlist", playlist_json(ctx.view(), *store_.playlist(id), true));
}

void Api::update_playlist(Ctx& ctx) {
  std::string id = ctx.require("playlistId");
  auto row = store_.playlist(id);
  if (!row) throw ApiError{70, "playlist not found"};
  if (!may_edit(ctx, row->owner)) throw ApiError{50, "User is not authorized for the given operation"};
  // The permission check comes before the wait, so a refused caller is answered at once.
  if (auto slow = settings_.slow_playlist_edits.find(row->name); slow != settings_.slow_playlist_edits.end()) {
    // the list is read and changed as it stands after the wait, so that a
    // reader meanwhile still sees it unchanged
    std::this_thread::sleep_for(std::chrono::milliseconds(slow->second));
    row = store_.playlist(id);
    if (!row) throw ApiError{70, "playlist not found"};
  }
  PlaylistChange change;
  change.name = ctx.get("name");
  change.comment = ctx.get("comment");
  // Without the parameter the field stays unset. With a value bool_or cannot read, such as
  // "maybe", the list's current setting is sent back as its new one.
  if (ctx.get("public")) change.is_public = ctx.bool_or("public", row->is_public);
  for (const auto& s : ctx.all("songIdToAdd")) {
    if (catalog_.song(s) != nullptr) change.add.push_back(s);
  }
  for (const auto& s : ctx.all("songIndexToRemove")) {
    if (auto n = parse_int(s)) change.remove_indexes.push_back(*n);
  }
  store_.update_playlist(id, change, rfc3339(Clock::now()));
  ctx.ok();
}

void Api::delete_playlist(Ctx& ctx) {
  std::string id = ctx.require("id");
  auto row = store_.playlist(id);
  if (!row) throw ApiError{70, "playlist not found"};
  if (!may_edit(ctx, row->owner)) throw ApiError{50, "User is not authorized for the given operation"};
  store_.delete_playlist(id);
  ctx.ok();
}

// ---- annotations --------------------------------------------------------

std::string Api::kind_of(const std::string& id) const {
  // Anything that is neither an album nor an artist counts as a song, including ids the catalogue
  // does not know.
  if (catalog_.album(id) != nullptr) return "album";
  if (catalog_.artist(id) != nullptr) return "artist";
  return "song";
}

void Api::set_star(Ctx& ctx, bool on) {
  // Every id is collected before the first write, so a request without any fails with nothing
  // changed. Plain ids have their kind looked up, while albumId and artistId take it from the
  // parameter's name.
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& id : ctx.all("id")) items.emplace_back(id, kind_of(id));
  for (const auto& id : ctx.all("albumId")) items.emplace_back(id, "album");
  for (const auto& id : ctx.all("artistId")) items.emplace_back(id, "artist");
  if (items.empty()) throw ApiError{10, "Required id parameter is missing"};
  // An empty time means the star is removed. All items of one request share a single time.
  std::optional<std::string> when;
  if (on) when = rfc3339(Clock::now());
  for (const auto& [id, kind] : items) store_.set_starred(ctx.user, id, kind, when);
  ctx.ok();
}

void Api::star(Ctx& ctx) { set_star(ctx, true); }
void Api::unstar(Ctx& ctx) { set_star(ctx, false); }

void Api::set_rating(Ctx& ctx) {
  std::string id = ctx.require("id");
  int rating = ctx.require_int("rating");
  // Out-of-range ratings are pulled in, not refused: 9 becomes 5 and -2 becomes 0.
  store_.set_rating(ctx.user, id, kind_of(id), std::clamp(rating, 0, 5));
  ctx.ok();
}

void Api::scrobble(Ctx& ctx) {
  auto ids = ctx.all("id");
  if (ids.empty()) throw missing("id");
  auto times = ctx.all("time");
  bool submission = ctx.bool_or("submission", true);
  // All ids are checked before any is recorded, so one unknown id cannot leave half of the batch
  // counted. The second loop relies on this when it dereferences the lookup.
  for (const auto& id : ids) {
    if (catalog_.song(id) == nullptr) throw ApiError{70, "data not found"};
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Song& s = *catalog_.song(ids[i]);
    // A notice without submission only says what is playing and adds no play. The previous entry
    // of the same user and client is removed first, so each pair has one entry at most; with
    // several ids the last one stays.
    if (!submission) {
      std::lock_guard lock(now_playing_mutex_);
      now_playing_.erase(std::remove_if(now_playing_.begin(), now_playing_.end(),
                                        [&](const NowPlaying& e) {
                                          return e.user == ctx.user && e.player == ctx.client;
                                        }),
                         now_playing_.end());
      now_playing_.push_back({ctx.user, s.id, ctx.client, Clock::now()});
      continue;
    }
    Clock::time_point when = Clock::now();
    // Times pair with ids by position, in milliseconds since the epoch. With three ids and one
    // time, the second and third plays get the current time, as does a time that cannot be parsed.
    if (i < times.size()) {
      if (auto ms = parse_int(times[i])) {
        when = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(*ms)));
      }
    }
    std::string at = rfc3339(when);
    // One play is recorded for the song, its album and its artist under the same time, because
    // annotations are looked up by each item's own id: the "recent" and "frequent" album lists
    // read the album's.
    store_.add_play(ctx.user, s.id, "song", at);
    store_.add_play(ctx.user, catalog_.albums[s.album].id, "album", at);
    store_.add_play(ctx.user, catalog_.artists[s.artist].id, "artist", at);
  }
  ctx.ok();
}

}  // namespace vt::testserver
