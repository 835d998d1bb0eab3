#pragma once
// The script the shell injects into the application's page before any page
// script runs: the global `window.__VANTORIN__`.
#include <string>
#include <string_view>

namespace vt {

// `token` is the secret the native side checks on every call; `display_hz`
// the refresh rate of the display, which caps the page's frame loops.
std::string bridge_script(std::string_view token, int display_hz);

}  // namespace vt
