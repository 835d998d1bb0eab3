// The program's entry: reads the test and developer switches, ignores
// SIGPIPE (a peer that closed its end is reported as a write error, never
// ends the process), and hands over to start-up.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run.h"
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
  vt::GtkShell shell(std::move(args), std::move(options));
  vt::run(shell);
}
