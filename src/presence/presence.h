#pragma once
// Discord presence: the message type of the presence thread and the spawn of
// that thread. The thread owns the connection to the local Discord client;
// everybody else only posts messages.
#include <optional>
#include <string>
#include <variant>

#include "base/channel.h"

namespace vt {

struct PresenceCmd {
  struct Update {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> art_url;
    double duration_secs = 0;
    double position_secs = 0;
    bool paused = false;
  };
  struct Clear {};

  std::variant<Update, Clear> value;
};

class PresenceHandle {
 public:
  // Starts the thread "vantorin-presence" (never joined) and returns the
  // sending end of its queue. The thread ends once every sender is gone.
  // A thread that cannot be started ends the program with exit code 101.
  static Sender<PresenceCmd> spawn();
};

}  // namespace vt
