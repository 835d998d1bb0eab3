/*
 * Contributes no commands: the list it returns is empty.
 */
#include "lib/command.h"

namespace vt {

std::vector<Command> engine_commands() {
  return {};
}

}  // namespace vt
