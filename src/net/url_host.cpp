/*
 * Turns the host text of a URL into its serialised form or a reason for refusing it, with
 * parse_host as the entry that ties the steps together. Bracketed text goes through the IPv6
 * parser and serialiser, an opaque host is checked and percent-encoded, and other input is
 * percent-decoded, repaired to valid UTF-8 and mapped to ASCII. The numeric test for IPv4 runs on
 * that mapped form, so digits written as escapes or in full width are recognised too. The ICU
 * handle made on first use is the one piece of shared state.
 */
#include "net/url_host.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vt::url_detail {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked the character with is_ascii_hex_digit: anything that is neither a
// digit nor a-f is computed as if it were A-F.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
bool is_ascii(std::string_view s) {
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass a plain comparison,
    // hence the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Stricter than the set for opaque hosts. A "%" still present after decoding, as in "a%zz", makes
// a domain invalid, while an opaque host may keep it.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}
bool has_forbidden_domain_code_point(std::string_view s) {
  for (char c : s) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Yields at least one part, even for empty input, so callers may use back() at once. Empty parts
// are kept: "1..2" gives "1", "" and "2". The parts are views into the text of `s` and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Saturates far above 2^32 so that callers can range-check without overflow.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// Reads one part with the radix its prefix selects: "0x1F" is 31, "017" is 15 and "17" is 17. A
// lone "0" is too short for the octal branch and is read as decimal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Reached by a bare "0x", which counts as zero; an empty part was refused above.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else {
      // A digit outside the radix fails the whole part, so "08" is no number rather than 8.
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next step below 2^45, however long the input is.
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

// Looks at the last label, ignoring one trailing dot: "a.0x4" and "1.2." both count.
bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // Decided before the number parser is asked, because "09" is no valid octal number but must
    // still be treated as an IPv4 attempt, and so be refused, rather than pass as a domain.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// "%" itself is copied unchanged, so escapes already in an opaque host are not encoded twice. Byte
// 0x7F and everything above it are encoded: 0xE9 becomes "%E9".
std::string percent_encode_c0(std::string_view input) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 with the URL Standard's settings: bidi and joiner checks on,
// non-transitional, no STD3 ASCII rules. Hyphen and DNS-length problems are
// reported by ICU but ignored by the caller. Immutable once made, so one
// instance serves every thread.
const UIDNA* uts46() {
  // A failed open is remembered as null for the life of the process, and every later conversion
  // that needs ICU then fails.
  static const std::unique_ptr<UIDNA, UidnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, UidnaCloser> made(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // The size limit keeps both the input length and the first buffer size, twice the input plus 16,
  // within the int32 that ICU takes.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
        static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      // On overflow ICU reports the length it needs, so the second attempt fits exactly. Having no
      // room for a terminator gives a warning, which U_FAILURE does not count as an error.
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // IDNA problems arrive in info.errors while the status still reports success, so both have to
    // be checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--";
}

}  // namespace

std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    std::size_t need = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // The second byte has a narrower range after four lead bytes. E0 and F0 would otherwise
      // allow overlong forms, ED would allow surrogates, and F4 would go beyond U+10FFFF.
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
      need = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
      need = 3;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < lower || c > upper) {
        ok = false;
        break;
      }
      // The narrowed range holds for the second byte alone; later ones take the full 80 to BF.
      lower = 0x80;
      upper = 0xBF;
    }
    if (ok) {
      out.append(s.substr(i, j - i));
    } else {
      // The byte that broke the sequence starts the next one.
      out += kReplacement;
    }
    // For E2 82 41, `j` stops at 41: the two bytes before it become one U+FFFD and "A" is then
    // read normally. A sequence cut off by the end of input also gives one U+FFFD.
    i = j;
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both hex digits must lie inside the input, so a trailing "%4" is copied as it is. Output is
    // not decoded again: "%2541" gives "%41".
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool needs_idna = !is_ascii(domain);
  if (!needs_idna) {
    for (std::string_view label : split(domain, '.')) {
      // A label that starts with "xn--" in either case is ASCII but carries encoded text, which
      // ICU has to validate.
      needs_idna = needs_idna || starts_with_ace_prefix(label);
    }
  }
  // All-ASCII labels (other than A-labels) map to their lower case and pass
  // every check that applies here, so they need no IDNA processing.
  std::optional<std::string> result = needs_idna ? uts46_to_ascii(domain) : ascii_lowercase(domain);
  // Mapping can leave nothing, as with a domain made of soft hyphens alone, so emptiness is tested
  // on the result.
  if (!result || result->empty()) return std::nullopt;
  return result;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  // One trailing dot is allowed. The size test keeps the single empty part of an empty input,
  // which then fails as a number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier ones leave. With two parts the limit is 2^24, so
  // "1.256" is accepted and means 1.0.1.0.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // Earlier parts go to the top bytes in order: for "1.256" this is 256 + (1 << 24).
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  // Index of the first piece after "::", which also records that one has been seen.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> char { return i < n ? input[i] : '\0'; };
  auto eof = [&] { return p >= n; };

  if (at(p) == ':' && !eof()) {
    if (at(p + 1) != ':' || p + 1 >= n) return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!eof()) {
    // Text remains although all eight pieces are filled.
    if (piece_index == 8) return std::nullopt;
    // A colon here is the second of a "::", since the one after a piece is consumed with that
    // piece. A second "::" would leave the lengths of the gaps ambiguous and is refused.
    if (input[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex_digit(input[p])) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (!eof() && input[p] == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal, so step back and read them again as decimal.
      p -= length;
      // The dotted part fills two pieces, so it can start at piece 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(input[p])) return std::nullopt;
        while (!eof() && is_ascii_digit(input[p])) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A further digit after a leading zero is refused: "0" is allowed, "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 1.2 becomes 1 * 0x100 + 2 = 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && input[p] == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails while "1::" goes on.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. "1::2"
    // stores 2 at index 2 with `compress` 2 and `piece_index` 3, so one swap brings it to index 7.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 means that a lone zero piece is written as "0" and not compressed.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equally long runs.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece its own separator is already written, so one more colon completes
      // the "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written regardless: 0x0DB8 gives "db8"
      // and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

HostResult parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return UrlErrorKind::InvalidIpv6Address;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return UrlErrorKind::InvalidIpv6Address;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) {
    // An opaque host gets no decoding, case folding or IPv4 reading, and may be empty.
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return UrlErrorKind::InvalidDomainCharacter;
      }
    }
    return percent_encode_c0(input);
  }
  // Decoding can produce arbitrary bytes, so the UTF-8 repair has to come after it.
  const std::string domain = to_valid_utf8(percent_decode(input));
  // Checked before IDNA too, so that a plainly bad character is reported as
  // such rather than as an IDNA failure.
  if (has_forbidden_domain_code_point(domain)) return UrlErrorKind::InvalidDomainCharacter;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return UrlErrorKind::InvalidInternationalDomainName;
  // IDNA mapping can itself produce forbidden characters: a full-width percent sign becomes "%".
  if (has_forbidden_domain_code_point(*ascii)) return UrlErrorKind::InvalidDomainCharacter;
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return UrlErrorKind::InvalidIpv4Address;
    return serialize_ipv4(*ipv4);
  }
  // `*ascii` is an lvalue, so without the move the string would be copied into the result.
  return std::move(*ascii);
}

}  // namespace vt::url_detail
