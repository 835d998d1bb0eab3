#pragma once
// Small pieces of JSON text shared by the record reader and writer: the
// descriptions of found values used in reading errors, and compact writing
// of strings and numbers straight into an output buffer.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vt {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"x\"", "sequence" or "map".
std::string describe_found(const nlohmann::json& value);

// A float in the shortest decimal form that reads back as the same value,
// always with a decimal point ("215.0").
std::string format_float(double value);

// Appends `text` as a JSON string literal.
void write_json_string(std::string& out, std::string_view text);
void write_json_uint(std::string& out, std::uint64_t value);
void write_json_int(std::string& out, std::int64_t value);

}  // namespace vt
