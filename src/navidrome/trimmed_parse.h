#pragma once
// Reading a large reply without building what no record reads: the objects
// at one place in the document keep only the members a record reads. The
// other members are still parsed, so a text that is not one JSON value is
// refused exactly as before; they are only never stored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt {

struct KeptMembers {
  // From the document's root to the trimmed objects: an object's member by
  // key, or (nullopt) every element of an array.
  std::vector<std::optional<std::string>> path;
  // The members those objects keep.
  std::vector<std::string> keys;
};

// As nlohmann::json::parse(text, nullptr, false): the value, or a discarded
// value when the text is not one JSON value; the objects at `kept.path`
// hold only the members named in `kept.keys`.
nlohmann::json parse_trimmed(std::span<const std::uint8_t> text, const KeptMembers& kept);

}  // namespace vt
