#pragma once
// The script the shell injects into the application's page before any page
// script runs: the global `window.__VANTORIN__`.
#include <string_view>

namespace vt {

std::string_view bridge_script();

}  // namespace vt
