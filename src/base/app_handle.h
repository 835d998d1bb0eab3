#pragma once
// The application handle: what the core needs of the running desktop shell.
// The shell (src/shell) implements it over GTK; tests use TestAppHandle.
#include <any>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace vt {

// Shared state registered by type. A second registration of a type is fatal:
// the program ends with exit code 101.
class StateRegistry {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) {
      std::fprintf(stderr, "state for type '%s' is already being managed\n", typeid(T).name());
      std::fflush(stderr);
      std::_Exit(101);
    }
  }

  // Null when nothing of that type is registered.
  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  StateRegistry& states() { return states_; }
  template <typename T>
  void manage(std::shared_ptr<T> state) { states_.manage<T>(std::move(state)); }
  template <typename T>
  std::shared_ptr<T> try_state() const { return states_.try_state<T>(); }

  // Sends an event with a JSON payload to every listener of the page. Safe
  // from any thread; failures are ignored.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // The application cache folder ($XDG_CACHE_HOME/<identifier>), or nullopt
  // when it cannot be determined.
  virtual std::optional<std::filesystem::path> cache_dir() const = 0;
  // Ends the process with the code.
  [[noreturn]] virtual void exit(int code) = 0;
  // Starts the program anew and ends this process.
  [[noreturn]] virtual void restart() = 0;

 private:
  StateRegistry states_;
};

}  // namespace vt
