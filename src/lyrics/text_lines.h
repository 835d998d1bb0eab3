#pragma once
// Line splitting and Unicode white space for lyrics texts.
#include <string_view>
#include <vector>

namespace vt {

// Lines end at "\n", a "\r" directly before it going with it; the last line
// needs no terminator, and a final "\n" opens no further empty line. A "\r"
// anywhere else stays part of its line.
std::vector<std::string_view> split_lines(std::string_view text);

// White space is every character with the Unicode White_Space property.
std::string_view trim_start_ws(std::string_view text);
std::string_view trim_ws(std::string_view text);
// Empty or made only of white space.
bool is_blank(std::string_view text);

}  // namespace vt
