/*
 * Converts text, times, numbers and JSON between the forms the test server stores, compares and
 * sends. The functions are independent of one another except that words() expects the output of
 * fold(), and rfc3339() and parse_rfc3339() are a pair working in UTC down to nanoseconds.
 * Malformed input to the parsers gives nullopt, while a failed digest or file read gives an empty
 * string. The only state kept between calls is the random generator, one per thread.
 */
#include "text.h"

#include <array>
#include <charconv>
#include <ctime>
#include <fstream>
#include <memory>
#include <cstdio>
#include <random>

#include <openssl/evp.h>

namespace vt::testserver {

namespace {

// Base letters of U+00C0..U+00FF; '\0' keeps the character unchanged.
constexpr char kLatin1Fold[] =
    "aaaaaaaceeeeiiiidnooooo\0ouuuuyts"
    "aaaaaaaceeeeiiiidnooooo\0ouuuuyty";

// Capitals are not word characters, so unfolded "Abc" would yield "bc". Bytes from 0x80 up count
// as letters, which keeps multi-byte UTF-8 characters in one piece.
bool is_word_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

}  // namespace

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    // In UTF-8, U+00C0..U+00FF is the lead byte 0xC3 plus one continuation byte. "É" is C3 89:
    // 0x89 & 0x3F is 9, and table entry 9 is 'e', so two bytes become one.
    if ((c == 0xC3) && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      unsigned cp = 0xC0u + (next & 0x3Fu);
      if (next >= 0x80 && next <= 0xBF && cp >= 0xC0) {
        char base = kLatin1Fold[cp - 0xC0];
        if (base != '\0') {
          out.push_back(base);
          ++i;
          continue;
        }
      }
    }
    // Other bytes pass through singly, so a character without a base letter is copied over two
    // rounds.
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::vector<std::string> words(std::string_view folded) {
  std::vector<std::string> out;
  std::string current;
  for (char c : folded) {
    if (is_word_char(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before reuse.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string md5_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string random_id(std::size_t count) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread, so concurrent callers need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(kChars[pick(gen)]);
  return out;
}

std::string rfc3339(Clock::time_point when) {
  auto since = when.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // duration_cast truncates toward zero, so times before 1970 need rounding down to keep the
  // fraction non-negative: -0.25 s becomes second -1 plus 750000000 ns, printed as 23:59:59.75.
  if (since < secs) secs -= std::chrono::seconds(1);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos > 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += "Z";
  return out;
}

std::optional<Clock::time_point> parse_rfc3339(std::string_view text) {
  std::tm tm{};
  std::string s(text);
  const char* rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  std::chrono::nanoseconds frac{0};
  if (*rest == '.') {
    ++rest;
    long long value = 0;
    int digits = 0;
    while (*rest >= '0' && *rest <= '9') {
      // Digits beyond the ninth are consumed but dropped, which also keeps value from overflowing.
      // Shorter fractions are then padded to nanoseconds: ".5" becomes 500000000.
      if (digits < 9) {
        value = value * 10 + (*rest - '0');
        ++digits;
      }
      ++rest;
    }
    while (digits++ < 9) value *= 10;
    frac = std::chrono::nanoseconds(value);
  }
  // Only UTC is accepted; a numeric offset such as "+02:00" gives nullopt.
  if (*rest != 'Z') return std::nullopt;
  auto secs = timegm(&tm);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(secs) + frac));
}

std::int64_t unix_ms(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string http_date(Clock::time_point when) {
  std::time_t t = Clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = text.data();
  // from_chars accepts a minus sign but not a plus.
  if (*begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
  // Out-of-range numbers and trailing characters, as in "12a", are both rejected.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string read_file(const std::filesystem::path& path) {
  // Opening at the end lets tellg() report the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  auto size = static_cast<std::streamoff>(in.tellg());
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(out.data(), size);
  // Keeps only the bytes actually read, in case the file shrank meanwhile.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string go_json(const Json& value) {
  // The replace handler substitutes U+FFFD for invalid UTF-8, where the default would throw.
  std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Outside strings the dump holds none of these characters, so replacing
  // them everywhere only touches string contents.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    const char* escaped = nullptr;
    switch (raw[at]) {
      case '&': escaped = "\\u0026"; break;
      case '<': escaped = "\\u003c"; break;
      case '>': escaped = "\\u003e"; break;
      default: continue;
    }
    if (out.empty()) out.reserve(raw.size() + 16);
    out.append(raw, from, at - from);
    out += escaped;
    from = at + 1;
  }
  // Any escape sets from to at least 1, so zero means nothing was replaced.
  if (from == 0) return raw;
  out.append(raw, from);
  return out;
}

}  // namespace vt::testserver
