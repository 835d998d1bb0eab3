#pragma once
// The program's command-line switches (test and developer tooling).
#include <optional>
#include <string>
#include <vector>

namespace vt {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (off unless asked for).
  bool automation = false;
  // Keeps the website data (local storage) here instead of the user's data
  // folder: a fresh profile.
  std::optional<std::string> data_dir;
};

// Reads --automation and --data-dir DIR (or --data-dir=DIR). Other arguments
// are left alone. Throws std::invalid_argument for --data-dir without a
// value.
ShellOptions parse_shell_options(const std::vector<std::string>& args);

}  // namespace vt
