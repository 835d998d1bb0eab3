#pragma once
// Reading the public lyrics services' JSON replies. A reply is readable only
// as a JSON object (or, for the LRCLIB search, an array of such objects)
// whose known keys hold text or null, each at most once; other keys are
// skipped, and nothing but white space may follow the value.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lyrics/lrc.h"

namespace vt {

// The second lyrics service's answer.
struct FallbackLyricsReply {
  std::optional<std::string> lyrics;
};

std::optional<LrclibResponse> read_lrclib_response(std::span<const std::uint8_t> body);
std::optional<std::vector<LrclibResponse>> read_lrclib_search(std::span<const std::uint8_t> body);
std::optional<FallbackLyricsReply> read_fallback_reply(std::span<const std::uint8_t> body);

}  // namespace vt
