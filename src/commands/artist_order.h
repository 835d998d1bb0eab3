#pragma once
// The order of the artists list: names lower-cased with the Unicode default
// full lower-case mapping (no locale tailoring, final sigma by context), then
// compared as UTF-8 bytes; equal names keep their order.
#include <string>
#include <string_view>
#include <vector>

#include "navidrome/records.h"

namespace vt {

// The name as it is compared: fully lower-cased UTF-8.
std::string artist_sort_key(std::string_view name);

// Whether `a` sorts before `b`.
bool compare_artist_names(const Artist& a, const Artist& b);

// Stable sort by compare_artist_names, then every artist whose id equals the
// id of the artist kept just before it is dropped.
void sort_artists(std::vector<Artist>& artists);

}  // namespace vt
