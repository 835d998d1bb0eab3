#pragma once
// What every endpoint of Api works with: the request's parameters read the
// Navidrome way, the caller's view of the library, and the reply writer for
// the three reply formats (JSON, JSONP, XML).
#include <httplib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api.h"
#include "responses.h"

namespace vt::testserver {

// A Subsonic error: sent as a "failed" envelope with HTTP 200.
struct ApiError {
  int code;
  std::string message;
};

inline ApiError missing(const std::string& name) {
  return {10, "missing parameter: '" + name + "'"};
}

std::string xml_escape(const std::string& s);
// The XML document of a reply envelope.
std::string xml_document(const Json& envelope);

struct Api::Ctx {
  const httplib::Request& req;
  httplib::Response& res;
  std::string endpoint;
  std::string user;
  std::string format = "xml";
  std::string callback;
  std::string client;
  std::unique_ptr<std::unordered_map<std::string, Annotation>> annotations;
  Store* store = nullptr;
  const Catalog* catalog = nullptr;
  std::unique_ptr<View> view_;

  std::optional<std::string> get(const std::string& name) const {
    auto it = req.params.find(name);
    if (it == req.params.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    auto range = req.params.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
  }
  std::string require(const std::string& name) const {
    auto v = get(name);
    if (!v) throw missing(name);
    return *v;
  }
  int int_or(const std::string& name, int def) const {
    auto v = get(name);
    if (!v) return def;
    auto n = parse_int(*v);
    if (!n || *n < INT32_MIN || *n > INT32_MAX) return def;
    return static_cast<int>(*n);
  }
  // Like Navidrome's Int(): missing is code 10, garbage code 0.
  int require_int(const std::string& name) const {
    std::string v = require(name);
    auto n = parse_int(v);
    if (!n || *n < INT32_MIN || *n > INT32_MAX) {
      throw ApiError{0, "invalid parameter '" + name + "': expected integer, got '" + v + "'"};
    }
    return static_cast<int>(*n);
  }
  bool bool_or(const std::string& name, bool def) const {
    auto v = get(name);
    if (!v) return def;
    std::string f = fold(*v);
    if (f == "true" || f == "1" || f == "t") return true;
    if (f == "false" || f == "0" || f == "f") return false;
    return def;
  }
  const View& view() {
    if (!view_) {
      annotations = std::make_unique<std::unordered_map<std::string, Annotation>>(
          store->annotations(user));
      view_ = std::make_unique<View>(View{*catalog, *annotations, user});
    }
    return *view_;
  }

  // Selected music folders. Repeated ids allowed, non-integers dropped; no
  // valid id means every folder.
  std::set<int> folders() const {
    std::set<int> out;
    for (const auto& v : all("musicFolderId")) {
      auto n = parse_int(v);
      if (!n || *n < INT32_MIN || *n > INT32_MAX) continue;
      int id = static_cast<int>(*n);
      if (!catalog->has_folder(id)) {
        throw ApiError{70, "Library " + std::to_string(id) + " not found or not accessible"};
      }
      out.insert(id);
    }
    if (out.empty()) {
      for (const auto& f : catalog->folders) out.insert(f.id);
    }
    return out;
  }

  void send(Json envelope) {
    if (format == "json") {
      res.set_content(go_json(Json{{"subsonic-response", std::move(envelope)}}), "application/json");
    } else if (format == "jsonp") {
      res.set_content(callback + "(" + go_json(Json{{"subsonic-response", std::move(envelope)}}) + ")",
                      "application/javascript");
    } else {
      res.set_content(xml_document(envelope), "application/xml");
    }
  }
  void ok() { send(envelope_ok()); }
  void ok(const std::string& key, Json payload) {
    Json env = envelope_ok();
    env[key] = std::move(payload);
    send(std::move(env));
  }
  // ok(key, payload) in JSON, with `list` (JSON text) as the payload's
  // member `list_key`, after its other members.
  void ok_spliced(const std::string& key, Json payload, const std::string& list_key, const std::string& list) {
    // A string no payload holds, replaced by the text once written.
    static const std::string kMark = "\x01spliced\x01";
    payload[list_key] = kMark;
    Json env = envelope_ok();
    env[key] = std::move(payload);
    std::string text = go_json(Json{{"subsonic-response", std::move(env)}});
    const std::string written = go_json(Json(kMark));
    text.replace(text.find(written), written.size(), list);
    res.set_content(std::move(text), "application/json");
  }
  void fail(const ApiError& e) { send(envelope_error(e.code, e.message)); }
};

}  // namespace vt::testserver
