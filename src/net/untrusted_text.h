#pragma once
// Text that a server chose (an error message, a reason phrase, a value a
// record could not read) on its way into an error or a log line. A server
// must not be able to flood the log with megabytes in one line or drive the
// terminal that shows it, so such text is shortened and made printable.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt {

// About a screen's worth: more than any honest error message needs.
inline constexpr std::size_t kMaxUntrustedText = 1024;

// The text with control characters (C0, DEL, C1) and bytes that are not
// UTF-8 written as escapes ("\n", "\x1b", "\u009b"), cut at a character
// boundary after at most `max_bytes` bytes of output and then marked with
// kCutMark. Printable text, including non-ASCII letters, stays as it is.
std::string printable_excerpt(std::string_view text, std::size_t max_bytes = kMaxUntrustedText);

inline constexpr std::string_view kCutMark = "\u2026 (cut)";

}  // namespace vt
