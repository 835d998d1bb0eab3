/*
 * Returns an empty list, so this group adds no commands.
 */
#include "lib/command.h"

namespace vt {

std::vector<Command> desktop_commands() {
  return {};
}

}  // namespace vt
