#include "lyrics/lrc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "lyrics/text_lines.h"

namespace vt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
           return lower(x) == lower(y);
         });
}

// Minutes: an optional "+" and one or more ASCII digits that fit 64 bits.
std::optional<std::uint64_t> parse_minutes(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Seconds: a decimal floating-point number with nothing around it, an
// optional sign, digits with an optional point and fraction (a digit on at
// least one side), an optional exponent; or inf, infinity or nan in any
// case. Parsed without the C locale's help so that a decimal comma locale
// cannot change the reading.
std::optional<double> parse_seconds(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals_ascii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) {
      // Saturate: anything this large already over- or underflows.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude of
    // the first significant digit.
    auto mantissa = s.substr(0, mantissa_end);
    std::int64_t magnitude = exponent;
    auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) {
      value = 0;
    } else {
      if (first < int_digits) {
        magnitude += static_cast<std::int64_t>(int_digits - first);
      } else {
        magnitude -= static_cast<std::int64_t>(first - int_digits - 1);
      }
      value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Seconds times 1000, fraction dropped; negative and not-a-number give 0.
std::uint64_t millis_of(double seconds) {
  double ms = seconds * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// One trimmed line: its timestamps and text, or nothing.
void parse_line(std::string_view raw, std::vector<LyricLine>& out) {
  std::string_view rest = trim_ws(raw);
  if (rest.empty() || rest.front() != '[') return;

  std::vector<std::uint64_t> stamps;
  std::string_view text;
  while (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']', 1);
    if (close == std::string_view::npos) {
      text = rest;
      break;
    }
    std::string_view body = rest.substr(1, close - 1);
    auto colon = body.find(':');
    if (colon == std::string_view::npos) return;
    auto minutes = parse_minutes(body.substr(0, colon));
    if (!minutes) return;
    auto seconds = parse_seconds(body.substr(colon + 1));
    if (!seconds || *seconds >= 60.0) return;
    // Wraps around for absurd minute counts, like the unsigned arithmetic
    // of the format's reference readers.
    stamps.push_back(*minutes * 60000u + millis_of(*seconds));
    rest = trim_start_ws(rest.substr(close + 1));
    text = rest;
  }
  for (auto start : stamps) out.push_back(LyricLine{start, std::string(text)});
}

std::vector<LyricLine> plain_lines(std::string_view text) {
  std::vector<LyricLine> lines;
  for (auto line : split_lines(text)) lines.push_back(LyricLine{std::nullopt, std::string(line)});
  return lines;
}

}  // namespace

std::vector<LyricLine> parse_lrc(std::string_view text) {
  std::vector<LyricLine> lines;
  for (auto line : split_lines(text)) parse_line(line, lines);
  std::stable_sort(lines.begin(), lines.end(),
                   [](const LyricLine& a, const LyricLine& b) { return *a.start < *b.start; });
  return lines;
}

std::optional<std::vector<StructuredLyrics>> to_structured(LrclibResponse response) {
  std::vector<StructuredLyrics> blocks;
  if (response.syncedLyrics && !is_blank(*response.syncedLyrics)) {
    blocks.push_back(StructuredLyrics{true, parse_lrc(*response.syncedLyrics)});
  }
  if (response.plainLyrics && !is_blank(*response.plainLyrics)) {
    blocks.push_back(StructuredLyrics{false, plain_lines(*response.plainLyrics)});
  }
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

std::optional<std::vector<StructuredLyrics>> plain_to_structured(std::string text) {
  if (is_blank(text)) return std::nullopt;
  return std::vector<StructuredLyrics>{StructuredLyrics{false, plain_lines(text)}};
}

}  // namespace vt
