#pragma once
// The commands the page can invoke, one file per family, each holding its
// table and the bodies behind it. Commands may use the core, the features
// (tracks, update, keyring, art) and every lower folder; only the
// application's registry uses them.
#include <vector>

#include "core/command.h"

namespace vt {

// The table of each family; the registry joins them.
std::vector<Command> library_commands();
std::vector<Command> engine_commands();
std::vector<Command> desktop_commands();

}  // namespace vt
