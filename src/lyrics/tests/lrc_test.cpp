/*
 * Pins down how LRC text becomes timed lines and how timed and plain texts become blocks. The
 * parser tests go through timed, which reduces the result to start and text; the block tests go
 * through lines_of, which keeps a missing start visible. Most parser rules sit in one table, a
 * single input line per case, with sorting and line ends tested apart from it.
 */
#include "lyrics/lrc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {
namespace {

// The defaulted comparison lets whole vectors be compared in one expectation.
struct Line {
  std::uint64_t start;
  std::string text;
  bool operator==(const Line&) const = default;
};

std::vector<Line> timed(const std::string& text) {
  std::vector<Line> out;
  for (const auto& l : parse_lrc(text)) {
    // A parsed line must have a start. The fallback to 0 below only lets the helper carry on after
    // the failure is recorded.
    EXPECT_TRUE(l.start.has_value());
    out.push_back({l.start.value_or(0), l.value});
  }
  return out;
}

// An empty expected list means that the line yields nothing at all.
struct LrcCase {
  const char* name;
  std::string line;
  std::vector<Line> expected;
};

// The start is minutes times 60000 plus seconds times 1000, cut to whole milliseconds:
// "[02:03.45]" gives 120000 + 3450 = 123450. The cut works on a double, so 1.005 times 1000 lands
// just under 1005 and gives 1004. Seconds must stay below 60, which drops infinity as well, while
// negative values and NaN become 0. Minutes have no such bound, but 18446744073709551616 is one
// more than 64 bits hold.
TEST(ParseLrc, SingleLines) {
  const std::vector<LrcCase> cases = {
      {"plain tag", "[00:12.34]Hello", {{12340, "Hello"}}},
      {"white space before the tag", " \t[00:12.34]Hello", {{12340, "Hello"}}},
      {"inner spaces kept, ends trimmed", "[02:03.45] Two  words   ", {{123450, "Two  words"}}},
      {"single digits", "[1:2]x", {{62000, "x"}}},
      {"tenths", "[00:12.3]x", {{12300, "x"}}},
      {"digits past the third cut", "[00:12.3456]x", {{12345, "x"}}},
      {"double product truncated", "[00:01.005]x", {{1004, "x"}}},
      {"plus sign on minutes", "[+1:00]x", {{60000, "x"}}},
      {"minutes past 59", "[120:00.00]x", {{7200000, "x"}}},
      {"just below a minute", "[00:59.999]x", {{59999, "x"}}},
      {"sixty seconds", "[00:60.00]x", {}},
      {"infinite seconds", "[00:inf]x", {}},
      {"negative minutes", "[-1:00]x", {}},
      {"two colons", "[00:12:34]x", {}},
      {"space before minutes", "[ 00:12.34]x", {}},
      {"space before seconds", "[00: 12.34]x", {}},
      {"negative seconds give zero", "[00:-5]x", {{0, "x"}}},
      {"not a number gives zero", "[00:NaN]x", {{0, "x"}}},
      {"exponent", "[00:1.5e1]x", {{15000, "x"}}},
      {"underflowing exponent", "[00:1e-400]x", {{0, "x"}}},
      {"overflowing exponent", "[00:1e400]x", {}},
      {"lone sign", "[+:00]x", {}},
      {"minutes beyond 64 bits", "[18446744073709551616:00]x", {}},
      {"header tag", "[ar:Some Artist]", {}},
      {"offset tag", "[offset:+500]", {}},
      {"two tags", "[00:10.00][00:20.00]Chorus", {{10000, "Chorus"}, {20000, "Chorus"}}},
      {"two tags with spaces", "[00:10.00] [00:20.00] Chorus", {{10000, "Chorus"}, {20000, "Chorus"}}},
      {"second tag fails", "[00:10.00][xx]Chorus", {}},
      {"unclosed second tag is text", "[00:10.00][Chorus", {{10000, "[Chorus"}}},
      {"unclosed first tag", "[00:10.00", {}},
      {"empty text", "[00:10.00]", {{10000, ""}}},
      {"tag after text", "Hello [00:10.00]", {}},
      {"empty line", "", {}},
      {"white-space line", " \t\u00a0 ", {}},
      {"byte-order mark", "\xEF\xBB\xBF[00:12.34]Hello", {}},
      {"no-break space trimmed", "\u00a0[00:01.00]\u3000Hi\u2003", {{1000, "Hi"}}},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, since all cases share this one expectation.
    EXPECT_EQ(timed(c.line), c.expected) << c.name;
  }
}

TEST(ParseLrc, SortsStablyByStart) {
  // A and C both start at 10000 and keep their order in the text, which an unstable sort could
  // swap.
  EXPECT_EQ(timed("[00:20.00]B\n[00:10.00]A\n[00:10.00]C"),
            (std::vector<Line>{{10000, "A"}, {10000, "C"}, {20000, "B"}}));
  // Y has two tags and appears twice. At 30000 it follows X, whose line comes first in the text.
  // The header tag and the empty line add nothing.
  EXPECT_EQ(timed("[00:30]X\r\n[ti:Title]\r\n\r\n[00:05][00:30]Y\n"),
            (std::vector<Line>{{5000, "Y"}, {30000, "X"}, {30000, "Y"}}));
}

// Keeps the start optional, so a plain line without a time differs from a line that starts at 0.
std::vector<std::pair<std::optional<std::uint64_t>, std::string>> lines_of(const StructuredLyrics& b) {
  std::vector<std::pair<std::optional<std::uint64_t>, std::string>> out;
  for (const auto& l : b.line) out.emplace_back(l.start, l.value);
  return out;
}

TEST(ToStructured, Blocks) {
  // Only header tags: one synced block without lines.
  auto headers = to_structured({"[ar:A]\n[ti:T]", std::nullopt});
  // Assertions come before each dereference, because reading an empty optional is undefined.
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_TRUE((*headers)[0].synced);
  EXPECT_TRUE((*headers)[0].line.empty());

  // Blank timed text, plain text with an empty line kept as it is.
  auto plain = to_structured({" \n ", "a\n\nb"});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_FALSE((*plain)[0].synced);
  using L = std::vector<std::pair<std::optional<std::uint64_t>, std::string>>;
  EXPECT_EQ(lines_of((*plain)[0]), (L{{std::nullopt, "a"}, {std::nullopt, ""}, {std::nullopt, "b"}}));

  // The timed block comes before the plain one, and plain text keeps its outer spaces, unlike the
  // text after a time tag.
  auto both = to_structured({"[00:01]x", " y "});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_TRUE((*both)[0].synced);
  EXPECT_EQ(lines_of((*both)[0]), (L{{1000, "x"}}));
  EXPECT_FALSE((*both)[1].synced);
  EXPECT_EQ(lines_of((*both)[1]), (L{{std::nullopt, " y "}}));

  // Without usable text there is no result at all, rather than an empty list of blocks.
  EXPECT_FALSE(to_structured({std::nullopt, std::nullopt}));
  // The line separator U+2028 has the Unicode White_Space property, so this plain text is blank.
  EXPECT_FALSE(to_structured({"", "\u2028 \t"}));
}

TEST(ToStructured, LineEnds) {
  using L = std::vector<std::pair<std::optional<std::uint64_t>, std::string>>;
  // The final line end closes "b" and opens no third, empty line.
  auto crlf = plain_to_structured("a\r\nb\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(lines_of((*crlf)[0]), (L{{std::nullopt, "a"}, {std::nullopt, "b"}}));
  // A "\r" without "\n" after it does not end a line and stays in the text.
  auto cr = plain_to_structured("a\rb");
  ASSERT_TRUE(cr);
  EXPECT_EQ(lines_of((*cr)[0]), (L{{std::nullopt, "a\rb"}}));
  // Blankness is judged over the whole text, so several white-space lines give no block instead of
  // a block of empty lines.
  EXPECT_FALSE(plain_to_structured("  \n \r\n  "));
  EXPECT_FALSE(plain_to_structured(""));
}

}  // namespace
}  // namespace vt
