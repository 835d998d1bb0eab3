/*
 * The list returned here is empty, so it adds no commands.
 */
#include "lib/command.h"

namespace vt {

std::vector<Command> library_commands() {
  return {};
}

}  // namespace vt
