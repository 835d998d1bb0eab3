#pragma once
// The body of the presence thread, with its settings, apart from the spawn
// so that it can run against a test socket.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "presence/presence.h"

namespace vt {

struct PresenceOptions {
  std::string app_id;
  // Asked anew at every connection attempt.
  std::function<std::vector<std::filesystem::path>()> candidates;
  std::function<std::int64_t()> now_secs;
};

// The build's application id and the standard socket places.
PresenceOptions default_presence_options();

// Handles the messages one at a time until no sender is left. Connects on
// the first message and after every failure; a message that cannot be
// delivered is dropped.
void presence_loop(Receiver<PresenceCmd> rx, const PresenceOptions& options);

}  // namespace vt
