#include "net/untrusted_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vt {
namespace {

TEST(PrintableExcerpt, EscapesWhatATerminalWouldObey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Wrong username or password", "Wrong username or password"},
      {"Pi\xc3\xb1""a \xe2\x80\x94 \xf0\x9f\x8e\xb5 \\ ok", "Pi\xc3\xb1""a \xe2\x80\x94 \xf0\x9f\x8e\xb5 \\ ok"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\r\nnext\ttab", "line\\r\\nnext\\ttab"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"csi \xc2\x9b" "2J nel \xc2\x85", "csi \\u009b2J nel \\u0085"},
      // Not UTF-8: stray continuation bytes, an overlong form, a surrogate,
      // a sequence cut at the end.
      {"\x9b\x80 \xc0\xaf \xed\xa0\x80 \xe2\x80", "\\x9b\\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(printable_excerpt(in), out) << out;
}

TEST(PrintableExcerpt, CutsAtACharacterAndSaysSo) {
  EXPECT_EQ(printable_excerpt(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(printable_excerpt(std::string(1025, 'a')), std::string(1024, 'a') + std::string(kCutMark));
  // A three-byte letter that would cross the limit is left out whole.
  EXPECT_EQ(printable_excerpt("ab\xe2\x80\x94", 4), "ab" + std::string(kCutMark));
  // So is an escape.
  EXPECT_EQ(printable_excerpt("abc\x1b", 5), "abc" + std::string(kCutMark));
  std::string flood(64 << 20, '\x1b');
  EXPECT_EQ(printable_excerpt(flood).size(), 1024 + kCutMark.size());
}

}  // namespace
}  // namespace vt
