/*
 * Each accessor takes one path: `lookup` finds the value or throws, a reader checks and converts
 * it, and `fail` wraps the cause with the key and the command name. The readers return an error
 * text instead of throwing because they know neither key nor command, which also lets `read_list`
 * apply them to single elements. The optional accessors differ in one point: they return nullopt
 * when `lookup` gives nullptr, before any type check. Nothing is changed by a read, so keys can be
 * read in any order and more than once.
 */
#include "core/args.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vt {

namespace {

// Keeps a float recognisable as a float in the error text: 1e3 gives "1000.0", not "1000", which
// would read like an acceptable integer. NaN and the infinities are dealt with first, since the
// whole-number test below is meant for finite values.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  if (value == std::trunc(value) && std::fabs(value) < 1e16) {
    std::snprintf(buf, sizeof buf, "%.1f", value);
  } else {
    // Seventeen significant digits identify a double exactly, at the price of longer texts: 0.1
    // comes out as 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", value);
  }
  return buf;
}

// What the reader found, as the mismatch descriptions name it.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    // Dumping the string as JSON adds the quotes and escapes any quotes or control characters
    // inside it.
    case nlohmann::json::value_t::string: return "string " + nlohmann::json(v.get<std::string>()).dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unknown value";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Reads a whole number within [0, max]; `name` is the expected type's name.
template <typename T>
std::optional<std::string> read_unsigned(const nlohmann::json& v, std::string_view name, T& out) {
  // This test must come before the signed one, because `is_number_integer` is true for unsigned
  // values too. Read as signed, 18446744073709551615 would turn negative and be refused even for a
  // u64.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // The comparison is made in 64 bits before narrowing; a cast first would turn 256 into 0 for a
    // u8 and let it pass.
    if (n > std::numeric_limits<T>::max()) {
      return "invalid value: " + describe(v) + ", expected " + std::string(name);
    }
    out = static_cast<T>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    // Values built in C++ (not parsed from text) keep non-negative numbers
    // signed; they are whole numbers all the same.
    if (auto n = v.get<std::int64_t>(); n >= 0) {
      // `n` is known to be non-negative here, so the cast to unsigned keeps its value.
      if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
        return "invalid value: " + describe(v) + ", expected " + std::string(name);
      }
      out = static_cast<T>(n);
      return std::nullopt;
    }
    return "invalid value: " + describe(v) + ", expected " + std::string(name);
  }
  // Floats end here even when they are whole, so 1.0 is an invalid type, while -1 is an invalid
  // value.
  return invalid_type(v, name);
}

std::optional<std::string> read_text(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

// Accepts integers as well as floats, so 5 reads as 5.0; an integer beyond 2^53 may be rounded.
// `name` serves the error text alone.
std::optional<std::string> read_number(const nlohmann::json& v, std::string_view name, double& out) {
  if (!v.is_number()) return invalid_type(v, name);
  out = v.get<double>();
  return std::nullopt;
}

// Stops at the first bad element and returns that element's own error, which does not tell its
// position. `out` may then be partly filled, but the accessors throw before handing it on. An
// empty array is accepted and gives an empty list.
template <typename T, typename ReadOne>
std::optional<std::string> read_list(const nlohmann::json& v, std::vector<T>& out, ReadOne read_one) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (auto err = read_one(element, item)) return err;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

}  // namespace

Args Args::from_json(std::string command, nlohmann::json value) {
  if (!value.is_object()) value = nlohmann::json::object();
  return Args(std::move(command), std::move(value), false);
}

Args Args::from_bytes(std::string command) {
  return Args(std::move(command), nlohmann::json::object(), true);
}

// Does not return: `lookup` and the boolean accessors rely on this when they go on to use the
// value after a failed check.
void Args::fail(std::string_view key, const std::string& cause) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + cause);
}

// The pointer leads into `value_`, so it is good only as long as this object lives. A null under a
// required key is returned like any other value; the reader then reports an invalid type, not a
// missing key.
const nlohmann::json* Args::lookup(std::string_view key, bool optional) const {
  // Comes before the search, so with a bytes payload an optional key fails too instead of passing
  // as not given.
  if (raw_) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  auto it = value_.find(key);
  if (it == value_.end()) {
    if (optional) return nullptr;
    fail(key, "command " + command_ + " missing required key " + std::string(key));
  }
  if (optional && it->is_null()) return nullptr;
  return &*it;
}

// Uses the accessor's parameter by its name, so it works only where that parameter is called
// `key`. The loop form makes the macro a single statement that takes a semicolon.
#define VT_CHECK(expr)                         \
  do {                                         \
    if (auto err_ = (expr)) fail(key, *err_);  \
  } while (0)

std::string Args::text(std::string_view key) const {
  std::string out;
  VT_CHECK(read_text(*lookup(key, false), out));
  return out;
}

bool Args::boolean(std::string_view key) const {
  const auto& v = *lookup(key, false);
  if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::uint8_t Args::u8(std::string_view key) const {
  std::uint8_t out = 0;
  VT_CHECK(read_unsigned(*lookup(key, false), "u8", out));
  return out;
}

std::uint32_t Args::u32(std::string_view key) const {
  std::uint32_t out = 0;
  VT_CHECK(read_unsigned(*lookup(key, false), "u32", out));
  return out;
}

std::uint64_t Args::u64(std::string_view key) const {
  std::uint64_t out = 0;
  VT_CHECK(read_unsigned(*lookup(key, false), "u64", out));
  return out;
}

float Args::f32(std::string_view key) const {
  double out = 0;
  VT_CHECK(read_number(*lookup(key, false), "f32", out));
  return static_cast<float>(out);
}

double Args::f64(std::string_view key) const {
  double out = 0;
  VT_CHECK(read_number(*lookup(key, false), "f64", out));
  return out;
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  std::vector<std::string> out;
  VT_CHECK(read_list(*lookup(key, false), out, read_text));
  return out;
}

std::vector<float> Args::f32_list(std::string_view key) const {
  std::vector<float> out;
  // The reader works in double, so each element is narrowed here. On an error `item` merely
  // becomes 0, and `read_list` drops it.
  VT_CHECK(read_list(*lookup(key, false), out, [](const nlohmann::json& v, float& item) {
    double d = 0;
    auto err = read_number(v, "f32", d);
    item = static_cast<float>(d);
    return err;
  }));
  return out;
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto* v = lookup(key, true);
  if (!v) return std::nullopt;
  std::string out;
  VT_CHECK(read_text(*v, out));
  return out;
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const auto* v = lookup(key, true);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  const auto* v = lookup(key, true);
  if (!v) return std::nullopt;
  std::uint32_t out = 0;
  VT_CHECK(read_unsigned(*v, "u32", out));
  return out;
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  const auto* v = lookup(key, true);
  if (!v) return std::nullopt;
  std::uint64_t out = 0;
  VT_CHECK(read_unsigned(*v, "u64", out));
  return out;
}

std::optional<double> Args::opt_f64(std::string_view key) const {
  const auto* v = lookup(key, true);
  if (!v) return std::nullopt;
  double out = 0;
  VT_CHECK(read_number(*v, "f64", out));
  return out;
}

// An empty array gives an empty list, which differs from nullopt for an absent or null key. A null
// inside the array is refused as an invalid type.
std::optional<std::vector<std::uint32_t>> Args::opt_u32_list(std::string_view key) const {
  const auto* v = lookup(key, true);
  if (!v) return std::nullopt;
  std::vector<std::uint32_t> out;
  VT_CHECK(read_list(*v, out, [](const nlohmann::json& e, std::uint32_t& item) {
    return read_unsigned(e, "u32", item);
  }));
  return out;
}

#undef VT_CHECK

}  // namespace vt
