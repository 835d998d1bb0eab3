#include "shell/later_starts.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "instance/tests/claim_peers.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using claim_peers::connect_to;
using claim_peers::heard_from_owner;
using claim_peers::TempDir;

// Runs the default main loop until `done` holds or `limit` has passed.
void run_loop_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
}

bool any_heard_from_owner(const std::vector<UniqueFd>& fds) {
  return std::any_of(fds.begin(), fds.end(), heard_from_owner);
}

TEST(LaterStarts, SilentConnectionsHoldUpNeitherTheMainLoopNorALaterStartMadeAfterThem) {
  TempDir dir;
  auto claimed = claim_data_folder(dir.path, "");
  ASSERT_TRUE(std::holds_alternative<DataFolderClaim>(claimed));
  DataFolderClaim& owner = std::get<DataFolderClaim>(claimed);
  std::vector<std::string> shown;
  std::optional<AnsweringLaterStarts> answering;
  answering.emplace(owner, [&](const std::string& startup_id) {
    shown.push_back(startup_id);
    return true;
  });

  // Each is given a second to speak: read one after the other on the loop,
  // they would hold it for longer than a later start waits.
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 12; ++i) {
    silent.push_back(connect_to(dir.path));
    ASSERT_TRUE(silent.back());
  }
  auto later = std::async(std::launch::async, [&] { return claim_data_folder(dir.path, "launcher/vantorin-5"); });

  // The loop's other work, done in a turn in which it has nothing more
  // urgent: it must come round while the silent connections still wait.
  struct Idle {
    const std::vector<UniqueFd>& silent;
    bool ran = false;
    bool silent_waiting_then = false;
  } idle{silent};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& turn = *static_cast<Idle*>(data);
        turn.ran = true;
        turn.silent_waiting_then = !any_heard_from_owner(turn.silent);
        return G_SOURCE_REMOVE;
      },
      &idle);

  run_loop_until([&] { return idle.ran && later.wait_for(0s) == std::future_status::ready; }, 20s);
  ASSERT_TRUE(idle.ran) << "the loop never came round";
  EXPECT_TRUE(idle.silent_waiting_then) << "the loop came round only once a silent connection was given up";
  ASSERT_EQ(later.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<ShownByOwner>(later.get()));
  EXPECT_EQ(shown, std::vector<std::string>{"launcher/vantorin-5"});

  run_loop_until([&] { return std::all_of(silent.begin(), silent.end(), heard_from_owner); }, 10s);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), heard_from_owner)) << "a silent connection is kept";

  // Gone, it answers no more.
  answering.reset();
  auto unanswered = std::async(std::launch::async, [&] { return claim_data_folder(dir.path, "", 300ms); });
  run_loop_until([&] { return unanswered.wait_for(0s) == std::future_status::ready; }, 10s);
  EXPECT_THROW(unanswered.get(), std::runtime_error);
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace vt
