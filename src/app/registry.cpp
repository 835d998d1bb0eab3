#include "app/registry.h"

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#include "commands/tables.h"
#include "net/task_pool.h"

namespace vt {

namespace {

struct Table {
  std::vector<Command> commands;
  std::unordered_map<std::string_view, const Command*> by_name;
};

const Table& table() {
  static const Table t = [] {
    Table built;
    for (auto&& part : {library_commands(), engine_commands(), desktop_commands()}) {
      for (const auto& command : part) built.commands.push_back(command);
    }
    for (const auto& command : built.commands) built.by_name.emplace(command.name, &command);
    return built;
  }();
  return t;
}

CommandResult run_body(const Command& command, AppHandle& app, const std::string& name,
                       std::variant<nlohmann::json, std::vector<std::uint8_t>>& payload) {
  try {
    Args args = std::holds_alternative<nlohmann::json>(payload)
                    ? Args::from_json(name, std::move(std::get<nlohmann::json>(payload)))
                    : Args::from_bytes(name);
    CommandCall call(app, name, std::move(args));
    return command.body(call);
  } catch (const ArgError& e) {
    return CommandResult::error(e.what());
  } catch (const CommandError& e) {
    return CommandResult::error(e.what());
  } catch (const std::exception& e) {
    return CommandResult::error(e.what());
  } catch (...) {
    // Every invocation is answered exactly once, whatever a body throws.
    return CommandResult::error("command failed");
  }
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

const std::vector<Command>& all_commands() { return table().commands; }

bool invoke_handler(AppHandle& app, Invocation invocation) {
  const auto& by_name = table().by_name;
  auto it = by_name.find(invocation.name);
  if (it == by_name.end()) return false;
  const Command& command = *it->second;

  if (command.kind == CommandKind::Sync) {
    auto result = run_body(command, app, invocation.name, invocation.payload);
    invocation.responder(std::move(result));
    return true;
  }
  // Every asynchronous body may wait on the network, the disk or the
  // keyring; each one in flight has a thread of its own up to its lane's
  // bound, so a hung request never holds up another invocation, and a
  // flood of them queues instead of exhausting the system's threads.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  TaskPool::Task task = [&app, &command, shared] {
    auto result = run_body(command, app, shared->name, shared->payload);
    shared->responder(std::move(result));
  };
  try {
    if (command.lane == CommandLane::Playback) {
      TaskPool::global().spawn_playback_command(std::move(task));
    } else {
      TaskPool::global().spawn_command(std::move(task));
    }
  } catch (const std::exception& e) {
    // Called from the shell's C callbacks: nothing may unwind from here.
    shared->responder(CommandResult::error(std::string("cannot start the command: ") + e.what()));
  }
  return true;
}

}  // namespace vt
