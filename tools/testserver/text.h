#pragma once
// Small text helpers of the test server: search folding, hashing, ids and
// timestamps in the forms Navidrome puts on the wire.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt::testserver {

using Json = nlohmann::ordered_json;

// Lower-cases ASCII and folds the Latin-1 accented letters to their base
// letter, so "Étude" and "etude" compare equal as Navidrome's search does.
std::string fold(std::string_view text);

// The words of folded text (split at anything that is not a letter or digit).
std::vector<std::string> words(std::string_view folded);

// Lower-case hexadecimal MD5 of the bytes.
std::string md5_hex(std::string_view bytes);

// `count` characters drawn from the 62 ASCII letters and digits.
std::string random_id(std::size_t count);

using Clock = std::chrono::system_clock;

// RFC 3339 in UTC with trailing zero fractions dropped, as Go writes it.
std::string rfc3339(Clock::time_point when);
std::optional<Clock::time_point> parse_rfc3339(std::string_view text);
std::int64_t unix_ms(Clock::time_point when);

// HTTP date (RFC 7231), e.g. "Thu, 17 Dec 2026 11:00:00 GMT".
std::string http_date(Clock::time_point when);

// Whole decimal number (optional sign) or nothing.
std::optional<std::int64_t> parse_int(std::string_view text);

// The whole file, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// JSON text as Go's encoder writes it: compact, with &, < and > escaped.
std::string go_json(const Json& value);

}  // namespace vt::testserver
