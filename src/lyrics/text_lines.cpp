#include "lyrics/text_lines.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <utility>

namespace vt {

namespace {

// Decodes the UTF-8 character at the start of `text`: its code point and
// length, or a negative code point for a broken sequence.
std::pair<UChar32, std::size_t> decode_first(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > text.size()) return {-1, 1};
  if (len == 1) return {lead, 1};
  UChar32 c = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

// The length in bytes of the white-space character at the start of `text`,
// or 0 when it starts with anything else (including a broken sequence).
std::size_t leading_ws_len(std::string_view text) {
  if (text.empty()) return 0;
  auto [c, len] = decode_first(text);
  return c >= 0 && u_isUWhiteSpace(c) ? len : 0;
}

// The length in bytes of the white-space character at the end of `text`.
std::size_t trailing_ws_len(std::string_view text) {
  std::size_t start = text.size();
  // Step back over continuation bytes to the character's first byte.
  for (std::size_t back = 0; start > 0 && back < 4; ++back) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  if (start == text.size()) return 0;
  auto [c, len] = decode_first(text.substr(start));
  if (c < 0 || start + len != text.size() || !u_isUWhiteSpace(c)) return 0;
  return len;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim_start_ws(std::string_view text) {
  while (auto n = leading_ws_len(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_ws(std::string_view text) {
  text = trim_start_ws(text);
  while (auto n = trailing_ws_len(text)) text.remove_suffix(n);
  return text;
}

bool is_blank(std::string_view text) { return trim_start_ws(text).empty(); }

}  // namespace vt
