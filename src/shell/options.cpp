#include "shell/options.h"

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
      options.data_dir = args[++i];
    } else if (arg.starts_with("--data-dir=")) {
      auto value = arg.substr(11);
      if (value.empty()) throw std::invalid_argument("--data-dir needs a folder");
      options.data_dir = value;
    }
  }
  return options;
}

}  // namespace vt
