#pragma once
// Host parsing and serialisation for the URL parser: domains (with IDNA),
// IPv4 in all its legacy forms, IPv6, and the opaque hosts of non-special
// schemes. Internal to the URL parser; exposed for its tests.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/url.h"

namespace vt::url_detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Either the serialised host or the reason it is not one.
using HostResult = std::variant<std::string, UrlErrorKind>;

// Parses the text between the authority's "@" and its port. `is_opaque` is
// true for the hosts of non-special schemes. The result is serialised.
HostResult parse_host(std::string_view input, bool is_opaque);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);

// Domain to ASCII without strictness (hyphen and DNS length checks off,
// bidi and joiner checks on, non-transitional), none on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Percent-decodes bytes ("%zz" stays as it is).
std::string percent_decode(std::string_view input);

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view input);

}  // namespace vt::url_detail
