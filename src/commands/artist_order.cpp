#include "commands/artist_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

namespace vt {

std::string artist_sort_key(std::string_view name) {
  // ASCII-only names, the common case, lower-case byte by byte exactly as
  // the full mapping would.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(name);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  // The root locale gives the untailored full mapping, Final_Sigma included.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool compare_artist_names(const Artist& a, const Artist& b) {
  return artist_sort_key(a.name) < artist_sort_key(b.name);
}

void sort_artists(std::vector<Artist>& artists) {
  if (artists.size() >= 2) {
    std::vector<std::string> keys;
    keys.reserve(artists.size());
    for (const auto& a : artists) keys.push_back(artist_sort_key(a.name));
    std::vector<std::size_t> order(artists.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string's ordering compares bytes as unsigned char.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    std::vector<Artist> sorted;
    sorted.reserve(artists.size());
    for (auto i : order) sorted.push_back(std::move(artists[i]));
    artists = std::move(sorted);
  }
  // Drop repeats of the id kept directly before.
  auto kept = std::unique(artists.begin(), artists.end(),
                          [](const Artist& before, const Artist& next) { return before.id == next.id; });
  artists.erase(kept, artists.end());
}

}  // namespace vt
