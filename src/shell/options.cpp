/*
 * Reads the start-up choices from the argument list and the environment, with later switches
 * overriding earlier ones.
 */
#include "shell/options.h"

#include <glib.h>

#include <cstdlib>
#include <stdexcept>

namespace vt {

ShellOptions parse_shell_options(const std::vector<std::string>& args) {
  ShellOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--data-dir") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        throw std::invalid_argument("--data-dir needs a folder");
      }
      // The increment skips the value, so it is not read as a switch itself: "--data-dir
      // --automation" names a folder called "--automation".
      options.data_dir = args[++i];
    } else if (arg.starts_with("--data-dir=")) {
      // 11 is the length of "--data-dir=".
      auto value = arg.substr(11);
      if (value.empty()) throw std::invalid_argument("--data-dir needs a folder");
      options.data_dir = value;
    }
  }
  return options;
}

std::filesystem::path data_folder(const ShellOptions& options, std::string_view identifier) {
  // A given folder is used as it is, without the identifier appended.
  if (options.data_dir) return *options.data_dir;
  return std::filesystem::path(g_get_user_data_dir()) / identifier;
}

// X11 launchers set DESKTOP_STARTUP_ID, Wayland ones XDG_ACTIVATION_TOKEN.
std::string startup_id_from_environment() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next one still gets its turn.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace vt
