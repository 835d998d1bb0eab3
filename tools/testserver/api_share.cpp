// Shares and their public pages.
#include "api_context.h"

namespace vt::testserver {

// ---- sharing ------------------------------------------------------------

namespace {

// Item ids the catalog does not know are dropped from the entries, and empty or unset fields are
// left out of the JSON instead of being sent as null.
Json share_json(const View& v, const ShareRow& row, const std::string& base_url) {
  Json entries = Json::array();
  for (const auto& id : row.items) {
    if (const Song* s = v.catalog.song(id)) entries.push_back(song_json(v, *s));
  }
  Json j;
  if (!entries.empty()) j["entry"] = std::move(entries);
  j["id"] = row.id;
  j["url"] = base_url + "/share/" + row.id;
  if (!row.description.empty()) j["description"] = row.description;
  j["username"] = row.owner;
  j["created"] = row.created;
  if (row.expires) j["expires"] = *row.expires;
  if (row.last_visited) j["lastVisited"] = *row.last_visited;
  j["visitCount"] = row.visit_count;
  return j;
}

// Prefers the host the client itself used, so share links work from where the request came. The
// local address and port are the fallback when the header is missing.
std::string base_url(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = req.local_addr + ":" + std::to_string(req.local_port);
  return "http://" + host;
}

// Takes milliseconds since the Unix epoch: "1735689600000" is the start of 2025 in UTC. A missing,
// unreadable, zero or negative value means no expiry, not an error.
std::optional<std::string> expires_param(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto ms = parse_int(*v);
  if (!ms || *ms <= 0) return std::nullopt;
  return rfc3339(Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(*ms))));
}

}  // namespace

void Api::get_shares(Ctx& ctx) {
  Json list = Json::array();
  for (const auto& row : store_.shares(ctx.user)) {
    list.push_back(share_json(ctx.view(), row, base_url(ctx.req)));
  }
  Json payload = Json::object();
  if (!list.empty()) payload["share"] = std::move(list);
  ctx.ok("shares", std::move(payload));
}

void Api::create_share(Ctx& ctx) {
  auto ids = ctx.all("id");
  if (ids.empty()) throw missing("id");
  std::vector<std::string> songs;
  // Ids of different kinds may be mixed, and their order is kept. All are resolved to song ids
  // before the store is touched, so one bad id creates no share at all.
  for (const auto& id : ids) {
    if (const Song* s = catalog_.song(id)) {
      songs.push_back(s->id);
    } else if (const Album* a = catalog_.album(id)) {
      for (auto i : a->songs) songs.push_back(catalog_.songs[i].id);
    } else if (auto pl = store_.playlist(id)) {
      // Another user's private playlist gets the same answer as an unknown id, so its existence is
      // not revealed.
      if (!pl->is_public && pl->owner != ctx.user) throw ApiError{70, "data not found"};
      songs.insert(songs.end(), pl->songs.begin(), pl->songs.end());
    } else {
      throw ApiError{70, "data not found"};
    }
  }
  ShareRow row = store_.create_share(ctx.user, songs, ctx.get("description").value_or(""),
                                     expires_param(ctx.get("expires")), rfc3339(Clock::now()));
  ctx.ok("shares", Json{{"share", Json::array({share_json(ctx.view(), row, base_url(ctx.req))})}});
}

void Api::update_share(Ctx& ctx) {
  std::string id = ctx.require("id");
  auto row = store_.share(id);
  if (!row) throw ApiError{70, "data not found"};
  // Existence is checked first: an unknown share gives 70, someone else's gives 50.
  if (!may_edit(ctx, row->owner)) throw ApiError{50, "User is not authorized for the given operation"};
  // The outer level tells whether the parameter was sent, the inner one whether it names a time.
  // "expires=0" gives a set outer with an empty inner value, which differs from not sending it.
  std::optional<std::optional<std::string>> expires;
  if (ctx.get("expires")) expires = expires_param(ctx.get("expires"));
  store_.update_share(id, ctx.get("description"), expires);
  ctx.ok();
}

void Api::delete_share(Ctx& ctx) {
  std::string id = ctx.require("id");
  auto row = store_.share(id);
  if (!row) throw ApiError{70, "data not found"};
  // The row is loaded only to learn its owner, because the id alone does not show who may delete
  // it.
  if (!may_edit(ctx, row->owner)) throw ApiError{50, "User is not authorized for the given operation"};
  store_.delete_share(id);
  ctx.ok();
}

// Served without a user context. Disabled sharing, an unknown id and an expired share all end in
// the same 404.
void Api::share_page(const std::string& id, const httplib::Request&, httplib::Response& res) {
  auto row = settings_.sharing ? store_.share(id) : std::nullopt;
  // Compares text, which relies on rfc3339 strings sorting in time order. Both sides must keep
  // coming from that function.
  if (row && row->expires && *row->expires < rfc3339(Clock::now())) row.reset();
  if (!row) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  // Recorded after the 404 exit, so only pages that are really served count as visits.
  store_.record_share_visit(id, rfc3339(Clock::now()));
  // Owner, description and titles are free text, so each is escaped before it goes into the
  // markup.
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Shared by " +
                     xml_escape(row->owner) + "</title></head><body><h1>" +
                     xml_escape(row->description.empty() ? "Shared music" : row->description) +
                     "</h1><ol>";
  for (const auto& sid : row->items) {
    if (const Song* s = catalog_.song(sid)) {
      html += "<li>" + xml_escape(s->title) + " — " +
              xml_escape(catalog_.artists[s->artist].name) + "</li>";
    }
  }
  html += "</ol></body></html>";
  res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace vt::testserver
