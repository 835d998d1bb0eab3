#pragma once
// The program's command-line switches (test and developer tooling), and
// what start-up takes from them and from its environment.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The folder of the web view's data, which one program at a time runs on:
// --data-dir, else the application's folder (`identifier`) in the user's
// data folder ($XDG_DATA_HOME).
std::filesystem::path data_folder(const ShellOptions& options, std::string_view identifier);

// The id of the desktop's launch feedback for this start, empty when the
// launcher gave none.
std::string startup_id_from_environment();

}  // namespace vt
