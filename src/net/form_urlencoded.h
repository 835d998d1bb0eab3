#pragma once
// The application/x-www-form-urlencoded serialiser: ASCII letters, digits and
// "*", "-", ".", "_" stay as they are, a space becomes "+", and every other
// byte of the UTF-8 text becomes "%" and two upper-case hexadecimal digits.
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vt {

// Appends one encoded name or value to `out`.
void form_urlencode_append(std::string& out, std::string_view text);

// One encoded name or value.
std::string form_urlencode(std::string_view text);

// The reverse for one name or value: "+" is a space and "%XX" a byte; a "%"
// not followed by two hexadecimal digits stays as it is.
std::string form_urldecode(std::string_view text);

// "name=value" pairs joined by "&", in the given order.
std::string form_urlencode_pairs(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace vt
