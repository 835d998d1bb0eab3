/*
 * Encodes and decodes form text byte by byte. The encoding functions share form_urlencode_append,
 * which adds to a caller's string, so joining pairs needs no temporary strings. Decoding accepts
 * malformed escapes and copies them through.
 */
#include "net/form_urlencoded.h"

namespace vt {

namespace {

bool stays_unencoded(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '*' || c == '-' || c == '.' || c == '_';
}

}  // namespace

void form_urlencode_append(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // char may be signed; without the cast a byte such as 0xC3 would give a negative index into
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (stays_unencoded(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  form_urlencode_append(out, text);
  return out;
}

std::string form_urlencode_pairs(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least "=", so out is empty only before the first pair, even when names
    // and values are empty.
    if (!out.empty()) out += '&';
    form_urlencode_append(out, name);
    out += '=';
    form_urlencode_append(out, value);
  }
  return out;
}

namespace {
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is no hexadecimal digit; form_urldecode tests for it before
  // computing.
  return -1;
}
}  // namespace

std::string form_urldecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the byte "/".
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vt
