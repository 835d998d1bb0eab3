#pragma once
// The background task that keeps the audio thread supplied with the next
// song: every 300 ms it follows the engine's counters and plays, drops the
// songs the engine has moved past from the upcoming list (lining up the
// list of a play the engine has just taken) and hands the first upcoming
// song's buffer to the audio thread.
#include <cstdint>
#include <optional>
#include <string>

#include "base/app_handle.h"

namespace vt {

// Starts the supervisor as a detached task that runs until the program ends.
void spawn_queue_supervisor(AppHandle& app);

class QueueSupervisor {
 public:
  explicit QueueSupervisor(AppHandle& app) : app_(app) {}
  // One look at the engine; does nothing before AppState is registered.
  void tick();

 private:
  AppHandle& app_;
  std::optional<std::string> last_sent_;
  std::uint32_t plays_seen_ = 0;
  std::uint32_t advances_seen_ = 0;
};

}  // namespace vt
