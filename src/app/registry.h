#pragma once
// The command registry: the one place that knows every command the page can
// invoke. Synchronous commands run on the calling (event-loop) thread,
// asynchronous ones as tasks on one of the task pool's command lanes, each
// on a thread of its own while it runs; each invocation is answered exactly
// once through its responder.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "core/command.h"

namespace vt {

using Responder = std::function<void(CommandResult)>;

struct Invocation {
  std::string name;
  // The JSON arguments, or raw bytes when the page sent a binary body.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  Responder responder;
};

// The text the shell answers with for a name that is not a command.
std::string command_not_found(const std::string& name);

// True when the name is a command (it is then answered, now or later); false
// otherwise, with nothing touched.
bool invoke_handler(AppHandle& app, Invocation invocation);

// The joined command table, for tests and tools.
const std::vector<Command>& all_commands();

}  // namespace vt
