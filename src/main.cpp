// The program's entry: reads the test and developer switches, ignores
// SIGPIPE (a peer that closed its end is reported as a write error, never
// ends the process), makes sure it is the one program on its data folder,
// and hands over to start-up.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/run.h"
#include "config/app_config.h"
#include "instance/data_folder_claim.h"
#include "shell/gtk_shell.h"
#include "shell/options.h"

int main(int argc, char** argv) {
  vt::ignore_broken_pipe();
  std::vector<std::string> args(argv, argv + argc);
  vt::ShellOptions options;
  try {
    options = vt::parse_shell_options(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "vantorin: %s\n", e.what());
    return 2;
  }
  // Two programs on one data folder would both write the page's storage,
  // and each would sweep away what the other is writing. A later start has
  // the running program show its window instead, and ends before it starts
  // anything of its own.
  std::optional<vt::DataFolderClaim> claim;
  try {
    auto held = vt::claim_data_folder(vt::data_folder(options, vt::app_config().identifier),
                                      vt::startup_id_from_environment());
    if (std::holds_alternative<vt::ShownByOwner>(held)) return 0;
    claim = std::move(std::get<vt::DataFolderClaim>(held));
  } catch (const std::system_error& e) {
    // A folder that cannot be claimed (not writable, no locks on its file
    // system) does not keep the user from listening.
    std::fprintf(stderr, "vantorin: %s; not checking for a program running on the data folder\n", e.what());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "vantorin: %s\n", e.what());
    return 101;
  }
  vt::GtkShell shell(std::move(args), std::move(options), std::move(claim));
  vt::run(shell);
}
