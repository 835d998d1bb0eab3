#pragma once
// Test support: an application handle that records emitted events, names a
// private cache folder and turns a restart into an exception.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"

namespace vt::testing {

struct RestartRequested {};

class DesktopTestApp : public AppHandle {
 public:
  explicit DesktopTestApp(std::optional<std::filesystem::path> cache = std::nullopt)
      : cache_(std::move(cache)) {}

  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    changed_.notify_all();
  }
  std::optional<std::filesystem::path> cache_dir() const override { return cache_; }
  [[noreturn]] void exit(int code) override { throw code; }
  [[noreturn]] void restart() override { throw RestartRequested{}; }

  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (at most 10 s) until `count` events have been emitted in total.
  std::vector<std::pair<std::string, nlohmann::json>> wait_events(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::optional<std::filesystem::path> cache_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace vt::testing
