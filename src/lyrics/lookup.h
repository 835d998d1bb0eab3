#pragma once
// The public lyrics lookup: LRCLIB's exact lookup, then its search, then the
// second lyrics service, strictly one after the other. Nothing here ever
// fails: every failure moves on to the next source, and nothing is logged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navidrome/records.h"

namespace vt {

// A reply of the public services larger than this is passed over: the
// lyrics of a song take a few kilobytes, a long list of search hits some
// hundreds.
inline constexpr std::uint64_t kMaxLyricsReplyBytes = std::uint64_t{4} << 20;

// Where the public services are and how long one request to them may take,
// so that an unreachable service cannot hold the lyrics view for long.
struct LyricsServices {
  std::string lrclib_base;    // "/api/get" and "/api/search" are appended
  std::string fallback_base;  // "/v1/<artist>/<title>" is appended
  std::string user_agent;     // "Vantorin (<project web address>)"
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds connect_timeout{5000};
};

// The build's settings.
LyricsServices default_lyrics_services();

// The text encoded for one URL path segment: ASCII letters, digits and
// "-", ".", "_", "~" stay, every other byte becomes "%" and two upper-case
// hexadecimal digits.
std::string urlencoding(std::string_view text);

// A non-empty list of blocks from the first public source that has lyrics,
// or nothing.
std::optional<std::vector<StructuredLyrics>> fetch_lrclib(const std::string& artist,
                                                          const std::string& title,
                                                          const std::string& album,
                                                          std::optional<std::uint32_t> duration,
                                                          const LyricsServices& services);

}  // namespace vt
