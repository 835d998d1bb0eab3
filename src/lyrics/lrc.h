#pragma once
// Lyrics texts of the public lyrics services turned into the blocks in which
// the server delivers lyrics. Pure functions: no input makes them fail; lines
// they cannot read are left out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navidrome/records.h"

namespace vt {

// One answer of the LRCLIB service.
struct LrclibResponse {
  std::optional<std::string> syncedLyrics;  // timed, LRC form
  std::optional<std::string> plainLyrics;   // untimed, one line per text line
};

// The timed lines of an LRC text, sorted by start (stable), possibly none.
std::vector<LyricLine> parse_lrc(std::string_view text);

// A synced block (when the timed text is not blank) and a plain block (when
// the plain text is not blank), synced first; nothing when neither.
std::optional<std::vector<StructuredLyrics>> to_structured(LrclibResponse response);

// One plain block of the text's lines; nothing for a blank text.
std::optional<std::vector<StructuredLyrics>> plain_to_structured(std::string text);

}  // namespace vt
