/*
 * Checks both the values the argument reader gives and the exact error texts, since those texts
 * reach the caller as they are. Most of the rules sit in one table whose cases parse JSON text,
 * run a read and compare the resulting error. The separate tests cover inputs the table does not
 * build: signed numbers made in C++, a value that is not an object, and a bytes payload.
 */
#include "core/args.h"

#include <gtest/gtest.h>

#include <functional>

namespace vt {
namespace {

using nlohmann::json;

// Gives the ArgError's text, or an empty string when the read went through. Any other exception is
// let out and fails the test.
std::string error_of(const std::function<void()>& read) {
  try {
    read();
  } catch (const ArgError& e) {
    return e.what();
  }
  return "";
}

// One read of one JSON text. For accepted input `read` makes its own value checks, because the
// table compares nothing but the error text.
struct Case {
  const char* label;
  const char* args;  // JSON text
  std::function<void(const Args&)> read;
  const char* expected;  // "" = accepted
};

// The integer cases sit on both sides of each limit: 255 and 256 for a u8, 2^32-1 and 2^32 for a
// u32. The optional u64 is 2^53+1, which a double cannot hold, so a detour through floating point
// would show up as a wrong value.
TEST(Args, TypeRulesAndTexts) {
  const std::vector<Case> cases = {
      {"missing key", R"({"server":"s","username":"u"})",
       [](const Args& a) { a.text("server"); a.text("username"); a.text("password"); },
       "invalid args `password` for command `cmd`: command cmd missing required key password"},
      {"wrong type", R"({"id":5})", [](const Args& a) { a.text("id"); },
       "invalid args `id` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"1.0 for an integer", R"({"count":1.0})", [](const Args& a) { a.u32("count"); },
       "invalid args `count` for command `cmd`: invalid type: floating point `1.0`, expected u32"},
      {"1e3 for an integer", R"({"count":1e3})", [](const Args& a) { a.u32("count"); },
       "invalid args `count` for command `cmd`: invalid type: floating point `1000.0`, expected u32"},
      {"256 for a u8", R"({"rating":256})", [](const Args& a) { a.u8("rating"); },
       "invalid args `rating` for command `cmd`: invalid value: integer `256`, expected u8"},
      {"255 for a u8", R"({"rating":255})", [](const Args& a) { EXPECT_EQ(a.u8("rating"), 255); }, ""},
      {"-1 for a u32", R"({"size":-1})", [](const Args& a) { a.u32("size"); },
       "invalid args `size` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {"2^32 for a u32", R"({"size":4294967296})", [](const Args& a) { a.u32("size"); },
       "invalid args `size` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {"2^32-1 for a u32", R"({"size":4294967295})",
       [](const Args& a) { EXPECT_EQ(a.u32("size"), 4294967295u); }, ""},
      {"u64 max", R"({"bands":18446744073709551615})",
       [](const Args& a) { EXPECT_EQ(a.u64("bands"), 18446744073709551615ull); }, ""},
      {"optional u64", R"({"forPlay":9007199254740993})",
       [](const Args& a) { EXPECT_EQ(a.opt_u64("forPlay"), 9007199254740993ull); }, ""},
      {"negative optional u64", R"({"forPlay":-1})", [](const Args& a) { a.opt_u64("forPlay"); },
       "invalid args `forPlay` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {"null for required", R"({"id":null})", [](const Args& a) { a.text("id"); },
       "invalid args `id` for command `cmd`: invalid type: null, expected a string"},
      {"null for optional", R"({"duration":null})",
       [](const Args& a) {
         // Both widths are read from the same null, as each optional accessor has its own check
         // for a value not given.
         EXPECT_FALSE(a.opt_u32("duration"));
         EXPECT_FALSE(a.opt_u64("duration"));
       },
       ""},
      {"absent optional", R"({})", [](const Args& a) { EXPECT_FALSE(a.opt_u32_list("folders")); }, ""},
      {"text for a list", R"({"folders":"1"})", [](const Args& a) { a.opt_u32_list("folders"); },
       "invalid args `folders` for command `cmd`: invalid type: string \"1\", expected a sequence"},
      {"bad list element", R"({"folders":[1,-2]})", [](const Args& a) { a.opt_u32_list("folders"); },
       "invalid args `folders` for command `cmd`: invalid value: integer `-2`, expected u32"},
      {"integer for a float", R"({"volume":5})",
       [](const Args& a) { EXPECT_EQ(a.f32("volume"), 5.0f); }, ""},
      {"boolean", R"({"fade":"yes"})", [](const Args& a) { a.boolean("fade"); },
       "invalid args `fade` for command `cmd`: invalid type: string \"yes\", expected a boolean"},
      {"first failure wins", R"({"a":1,"b":2})", [](const Args& a) { a.text("a"); a.text("b"); },
       "invalid args `a` for command `cmd`: invalid type: integer `1`, expected a string"},
      {"unknown keys ignored", R"({"id":"x","other":1})",
       [](const Args& a) { EXPECT_EQ(a.text("id"), "x"); }, ""},
  };
  for (const auto& c : cases) {
    // Names the failing case, since all of them share the one assertion below.
    SCOPED_TRACE(c.label);
    // Parsing stores non-negative integers as unsigned and negative ones as signed, so the table
    // reaches the signed branch with negative numbers only.
    auto args = Args::from_json("cmd", json::parse(c.args));
    EXPECT_EQ(error_of([&] { c.read(args); }), c.expected);
  }
}

// Covers the branch for signed values that are not negative, which parsed text does not reach.
TEST(Args, SignedNonNegativeValuesCountAsWholeNumbers) {
  // The explicit int64 makes the library store these as signed integers, where parsing "3" would
  // give an unsigned one.
  auto args = Args::from_json("cmd", json{{"size", std::int64_t{3}}, {"big", std::int64_t{256}}});
  EXPECT_EQ(args.u32("size"), 3u);
  // The upper limit holds for signed storage too: 256 is refused rather than cut down to 0.
  EXPECT_EQ(error_of([&] { args.u8("big"); }),
            "invalid args `big` for command `cmd`: invalid value: integer `256`, expected u8");
}

// An array stands in for any value that is not an object: an optional key is simply not given, and
// a required one is reported as missing instead of as a wrong type.
TEST(Args, NonObjectReadsAsEmptyObject) {
  auto args = Args::from_json("cmd", json::array({1, 2}));
  EXPECT_FALSE(args.opt_text("id"));
  EXPECT_EQ(error_of([&] { args.text("id"); }),
            "invalid args `id` for command `cmd`: command cmd missing required key id");
}

// The command name appears twice in the text, once from the common prefix and once from the cause,
// so a real-looking name is used to check both places.
TEST(Args, RawBytesFailTheFirstArgument) {
  auto args = Args::from_bytes("nd_get_album");
  EXPECT_EQ(error_of([&] { args.text("id"); }),
            "invalid args `id` for command `nd_get_album`: command nd_get_album expected a value "
            "for key id but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace vt
