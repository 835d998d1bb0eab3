#pragma once
// Test support for the player commands, the track cache and the queue
// supervisor: an application handle with a private cache folder, shared
// state whose player is either a recording fake or a real engine, and a
// synchronous way to invoke a command by name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "base/tests/desktop_test_app.h"
#include "core/app_state.h"
#include "player/eq.h"
#include "player/viz_ring.h"

namespace vt::testplayer {

namespace fs = std::filesystem;

// A fresh temporary folder, removed at the end.
struct TempDir {
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vt-player-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Not istreambuf_iterator: GCC 12's optimiser flags a null dereference
  // inside it that cannot happen.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A player whose messages land in `rx` and whose status the test sets.
struct FakePlayer {
  FakePlayer() {
    auto [tx, receiver] = make_channel<Cmd>();
    rx.emplace(std::move(receiver));
    handle.cmd_tx = std::move(tx);
    handle.shared_status = std::make_shared<Slot<Status>>(Status{0.0, true, 0, false, 0, 0, 0, ""});
    handle.eq = std::make_shared<EqShared>();
    handle.viz_ring = std::make_shared<VizRing>();
  }
  std::vector<Cmd> drain() {
    std::vector<Cmd> out;
    while (auto c = rx->try_recv()) out.push_back(std::move(*c));
    return out;
  }
  PlayerHandle handle;
  std::optional<Receiver<Cmd>> rx;
};

struct Env {
  explicit Env(PlayerHandle player) : app(dir.path / "cache"), state(std::make_shared<AppState>()) {
    state->player = std::move(player);
    app.manage(state);
  }
  fs::path tracks() const { return dir.path / "cache" / "tracks"; }

  TempDir dir;
  testing::DesktopTestApp app;
  std::shared_ptr<AppState> state;
};

// Invokes a command through the registry and waits for its answer.
inline CommandResult invoke(AppHandle& app, const std::string& name, nlohmann::json args) {
  std::promise<CommandResult> done;
  auto answer = done.get_future();
  const bool known = invoke_handler(app, Invocation{name, std::move(args), [&done](CommandResult r) {
                                                      done.set_value(std::move(r));
                                                    }});
  EXPECT_TRUE(known) << name;
  if (!known) return CommandResult::error("unknown");
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
  return answer.get();
}

}  // namespace vt::testplayer
