#pragma once
// A custom URI-scheme request as the core sees it, and its one-shot answer.
// The shell registers the scheme with the web view and adapts both.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vt {

struct SchemeResponse {
  std::uint16_t status = 200;
  // Header names in lower case, in the order they are to be sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Called exactly once, from any thread; the shell finishes the request on
// its main thread.
using SchemeResponder = std::function<void(SchemeResponse)>;

}  // namespace vt
