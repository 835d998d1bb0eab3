/*
 * Parses JSON while leaving out unwanted members of the objects at one path. The parser's events
 * go through TrimmingSax, which keeps a stack of open containers with the path steps each has
 * matched and forwards events to the DOM builder. When a key is to be left out, that key and the
 * events of its value are swallowed until the value ends.
 */
#include "navidrome/trimmed_parse.h"

#include <algorithm>

namespace vt {

namespace {

using Json = nlohmann::json;

// Passes the parser's events on to nlohmann's own DOM builder, except those
// of the members left out, so the tree is the one a full parse gives less
// those members (a repeated key still keeps its later value).
class TrimmingSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The false argument makes the builder record a parse error instead of throwing it, which
  // errored() then reports. kept is held by reference and must outlive this object.
  TrimmingSax(Json& result, const KeptMembers& kept) : dom_(result, false), kept_(kept) {}

  bool errored() const { return dom_.is_errored(); }

  bool null() { return skipped_scalar() || dom_.null(); }
  bool boolean(bool value) { return skipped_scalar() || dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return skipped_scalar() || dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return skipped_scalar() || dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return skipped_scalar() || dom_.number_float(value, text);
  }
  bool string(string_t& value) { return skipped_scalar() || dom_.string(value); }
  bool binary(binary_t& value) { return skipped_scalar() || dom_.binary(value); }

  bool start_object(std::size_t size) {
    // Returning true keeps the parser going; false would stop it, and the rest of the text would
    // go unchecked.
    if (skipped_open()) return true;
    open(Kind::Object);
    return dom_.start_object(size);
  }
  bool start_array(std::size_t size) {
    if (skipped_open()) return true;
    open(Kind::Array);
    return dom_.start_array(size);
  }
  bool end_object() {
    if (skipped_close()) return true;
    frames_.pop_back();
    return dom_.end_object();
  }
  bool end_array() {
    if (skipped_close()) return true;
    frames_.pop_back();
    return dom_.end_array();
  }

  bool key(string_t& name) {
    if (skipping_) return true;
    int level = frames_.back().level;
    // A level equal to the path's length means all steps have matched, so this object is one to
    // trim.
    if (level == path_size() && std::find(kept_.keys.begin(), kept_.keys.end(), name) == kept_.keys.end()) {
      skipping_ = true;
      skip_depth_ = 0;
      return true;
    }
    // With the path "r", "song", every element: key "r" in the root (level 0) gives 1, "song"
    // inside it gives 2, and the array's elements get 3, the path's length. A nullopt step equals
    // no key.
    next_level_ = level >= 0 && level < path_size() && kept_.path[static_cast<std::size_t>(level)] == name
                      ? level + 1
                      : kNoMatch;
    return dom_.key(name);
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  enum class Kind { Object, Array };
  // A container and how many steps of the path lead to it (kNoMatch: off
  // the path).
  struct Frame {
    Kind kind;
    int level;
  };
  static constexpr int kNoMatch = -1;

  int path_size() const { return static_cast<int>(kept_.path.size()); }

  void open(Kind kind) {
    // The root container has no parent and starts at level 0, so an empty path trims a root
    // object.
    int level = 0;
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      if (parent.kind == Kind::Object) {
        level = next_level_;
      } else {
        bool every_element = parent.level >= 0 && parent.level < path_size() &&
                             !kept_.path[static_cast<std::size_t>(parent.level)];
        level = every_element ? parent.level + 1 : kNoMatch;
      }
    }
    frames_.push_back({kind, level});
  }

  // Inside a left-out member: true when the event belongs to it.
  bool skipped_scalar() {
    if (!skipping_) return false;
    // At depth 0 the scalar is the left-out member's whole value, so skipping ends; deeper down it
    // is one item among others.
    if (skip_depth_ == 0) skipping_ = false;
    return true;
  }
  bool skipped_open() {
    if (!skipping_) return false;
    ++skip_depth_;
    return true;
  }
  bool skipped_close() {
    if (!skipping_) return false;
    // For a left-out [1,{}] the depth goes 1, 2, 1, 0, and the last bracket ends the skipping.
    if (--skip_depth_ == 0) skipping_ = false;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const KeptMembers& kept_;
  // Holds the open containers that were passed on; skipped ones are counted in skip_depth_
  // instead, so pushes and pops stay paired.
  std::vector<Frame> frames_;
  // Set by key() and read by the container that opens as that key's value.
  int next_level_ = kNoMatch;
  bool skipping_ = false;
  int skip_depth_ = 0;
};

}  // namespace

Json parse_trimmed(std::span<const std::uint8_t> text, const KeptMembers& kept) {
  Json result;
  TrimmingSax sax(result, kept);
  const auto* first = text.data();
  Json::sax_parse(first, first + text.size(), &sax);
  // The builder may hold a partial tree after an error, so a discarded value is returned in its
  // place.
  if (sax.errored()) return Json(Json::value_t::discarded);
  return result;
}

}  // namespace vt
