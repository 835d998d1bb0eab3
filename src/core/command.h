#pragma once
// What a command is: a name, whether it runs on the event-loop thread or on
// the task pool, and a body that reads its arguments and gives a reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "core/args.h"

namespace vt {

// A command's answer: JSON text, raw bytes, or an error text.
class CommandResult {
 public:
  enum class Kind { Json, Bytes, Error };

  static CommandResult null() { return json_text("null"); }
  static CommandResult json(const nlohmann::json& value) { return json_text(value.dump()); }
  // Already-serialised compact JSON (the record writers produce it directly).
  static CommandResult json_text(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static CommandResult bytes(std::vector<std::uint8_t> data) { return {Kind::Bytes, {}, std::move(data)}; }
  static CommandResult error(std::string text) { return {Kind::Error, std::move(text), {}}; }

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::Error; }
  // The JSON text or the error text.
  const std::string& text() const { return text_; }
  const std::vector<std::uint8_t>& data() const { return bytes_; }

 private:
  CommandResult(Kind kind, std::string text, std::vector<std::uint8_t> bytes)
      : kind_(kind), text_(std::move(text)), bytes_(std::move(bytes)) {}
  Kind kind_;
  std::string text_;
  std::vector<std::uint8_t> bytes_;
};

// Thrown by a body to end the command with its error text.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// Everything a body gets: the application handle, its own name and the
// argument reader. Shared state is looked up by type.
class CommandCall {
 public:
  CommandCall(AppHandle& app, std::string name, Args args)
      : app_(app), name_(std::move(name)), args_(std::move(args)) {}

  AppHandle& app() const { return app_; }
  const std::string& name() const { return name_; }
  const Args& args() const { return args_; }

  // The registered state of type T; `param` is the parameter's name in the
  // error text ("state" for AppState, "media" for the MediaHandle).
  template <typename T>
  std::shared_ptr<T> state(std::string_view param = "state") const {
    auto found = app_.try_state<T>();
    if (!found) {
      throw CommandError("state not managed for field `" + std::string(param) + "` on command `" +
                         name_ + "`. You must call `.manage()` before using this command");
    }
    return found;
  }

 private:
  AppHandle& app_;
  std::string name_;
  Args args_;
};

enum class CommandKind { Sync, Async };

// Where an asynchronous command waits for a thread: playback has a lane of
// its own, so a play is never held up by library calls to a silent server,
// and its commands run one at a time in the order they were called.
enum class CommandLane { General, Playback };

struct Command {
  std::string_view name;
  CommandKind kind;
  std::function<CommandResult(CommandCall&)> body;
  CommandLane lane = CommandLane::General;
};

}  // namespace vt
