/*
 * Turns parsed JSON values into short phrases for reading errors and appends strings and integers
 * to a caller's buffer as JSON text. describe_found picks the phrase by the value's type, handing
 * texts to quote_debug and floats to format_float. The write functions only append, so a record
 * can grow in one string without temporary pieces. Nothing is kept between calls.
 */
#include "navidrome/json_text.h"

#include <array>
#include <charconv>

namespace vt {

namespace {

// The quoted form used in "string ..." descriptions: printable text as it
// is, quotes, backslashes and control characters escaped.
std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // The unsigned copy keeps bytes from 0x80 up out of the control range where char is signed, so
    // UTF-8 text passes through unchanged.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (u >= 0x10) out += hex[u >> 4];
          out += hex[u & 0xf];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string format_float(double value) {
  // Fixed notation can need more than 300 characters for very large or very small doubles, hence
  // the size.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) {
    auto [end2, ec2] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    static_cast<void>(ec2);
    return std::string(buf.data(), end2);
  }
  std::string text(buf.data(), end);
  // Whole numbers come out without a point, so 215 becomes 215.0; an n or i marks nan or inf,
  // which get no suffix.
  if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
  return text;
}

std::string describe_found(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string: return "string " + quote_debug(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "bytes";
    case T::discarded: return "null";
  }
  return "null";
}

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Start of the bytes not yet copied, so plain stretches go out in one append. For ab"c the quote
  // flushes ab and sets run to 3; the append after the loop adds c.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += hex[u >> 4];
        out += hex[u & 0xf];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void write_json_uint(std::string& out, std::uint64_t value) {
  // The longest 64-bit value has 20 digits, so the conversion cannot run out of room and ec needs
  // no check.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  static_cast<void>(ec);
  out.append(buf.data(), end);
}

void write_json_int(std::string& out, std::int64_t value) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  static_cast<void>(ec);
  out.append(buf.data(), end);
}

}  // namespace vt
