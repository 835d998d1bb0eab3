#pragma once
// Semantic Versioning 2.0.0 versions: parsing and precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers ("beta", "1"); empty for a release.
  std::vector<std::string> pre;
  // Build metadata; ignored for precedence.
  std::string build;

  // Nullopt for anything that is not a valid version (leading zeros, empty
  // identifiers, missing parts, stray characters).
  static std::optional<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Precedence as the standard defines it; build metadata does not count.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace vt
