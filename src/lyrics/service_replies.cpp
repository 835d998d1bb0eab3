#include "lyrics/service_replies.h"

#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vt {

namespace {

using Json = nlohmann::json;

// Parses the whole body as one JSON value, noting whether an object at
// `record_depth` repeats one of `keys` (the parser itself would quietly keep
// the later value). Nothing on a syntax error, trailing garbage, a byte-order
// mark or a repeated key.
std::optional<Json> parse_strict(std::span<const std::uint8_t> body, int record_depth,
                                 std::initializer_list<std::string_view> keys) {
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) return std::nullopt;
  bool repeated = false;
  std::vector<std::set<std::string>> open;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        // depth counts the enclosing containers of the key's object.
        if (depth == record_depth + 1 && !open.empty()) {
          const auto& key = parsed.get_ref<const std::string&>();
          for (auto k : keys) {
            if (key == k && !open.back().insert(key).second) repeated = true;
          }
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json doc = Json::parse(body.begin(), body.end(), watch, false);
  if (doc.is_discarded() || repeated) return std::nullopt;
  return doc;
}

// A known key's value: text, or absent for a missing key or null.
bool take_text(const Json::object_t& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->second.is_null()) return true;
  if (!it->second.is_string()) return false;
  out = it->second.get<std::string>();
  return true;
}

std::optional<LrclibResponse> lrclib_record(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& object = value.get_ref<const Json::object_t&>();
  LrclibResponse out;
  if (!take_text(object, "syncedLyrics", out.syncedLyrics)) return std::nullopt;
  if (!take_text(object, "plainLyrics", out.plainLyrics)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<LrclibResponse> read_lrclib_response(std::span<const std::uint8_t> body) {
  auto doc = parse_strict(body, 0, {"syncedLyrics", "plainLyrics"});
  if (!doc) return std::nullopt;
  return lrclib_record(*doc);
}

std::optional<std::vector<LrclibResponse>> read_lrclib_search(std::span<const std::uint8_t> body) {
  auto doc = parse_strict(body, 1, {"syncedLyrics", "plainLyrics"});
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<LrclibResponse> entries;
  entries.reserve(doc->size());
  for (const auto& item : *doc) {
    auto entry = lrclib_record(item);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<FallbackLyricsReply> read_fallback_reply(std::span<const std::uint8_t> body) {
  auto doc = parse_strict(body, 0, {"lyrics"});
  if (!doc || !doc->is_object()) return std::nullopt;
  FallbackLyricsReply out;
  if (!take_text(doc->get_ref<const Json::object_t&>(), "lyrics", out.lyrics)) return std::nullopt;
  return out;
}

}  // namespace vt
