#include "net/untrusted_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace vt {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (overlong forms, surrogates and values above U+10FFFF are not), or 0.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string hex_escape(const char* form, unsigned value) {
  char out[8];
  std::snprintf(out, sizeof out, form, value);
  return out;
}

// How one character (or one stray byte) is written, and how many input
// bytes it stands for.
std::pair<std::string, std::size_t> next_piece(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text.front());
  const std::size_t length = utf8_length(text);
  if (length == 0) return {hex_escape("\\x%02x", lead), 1};
  if (length == 1) {
    switch (lead) {
      case '\n': return {"\\n", 1};
      case '\r': return {"\\r", 1};
      case '\t': return {"\\t", 1};
      default: break;
    }
    if (lead < 0x20 || lead == 0x7F) return {hex_escape("\\x%02x", lead), 1};
    return {std::string(1, text.front()), 1};
  }
  // U+0080 to U+009F: the C1 controls, which some terminals obey.
  if (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[1]) <= 0x9F) {
    return {hex_escape("\\u%04x", static_cast<std::uint8_t>(text[1])), 2};
  }
  return {std::string(text.substr(0, length)), length};
}

}  // namespace

std::string printable_excerpt(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + kCutMark.size());
  while (!text.empty()) {
    auto [piece, used] = next_piece(text);
    if (out.size() + piece.size() > max_bytes) {
      out += kCutMark;
      break;
    }
    out += piece;
    text.remove_prefix(used);
  }
  return out;
}

}  // namespace vt
