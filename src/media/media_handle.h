#pragma once
// Now Playing: the message type of the media thread and its handle. The
// thread publishes the current song over MPRIS and turns remote commands into
// the events "media-control" and "media-seek".
#include <optional>
#include <string>
#include <variant>

#include "base/app_handle.h"
#include "base/channel.h"

namespace vt {

struct MediaCmd {
  struct Update {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> art_url;
    double duration_secs = 0;
    double position_secs = 0;
    bool playing = false;
  };
  struct Clear {};

  std::variant<Update, Clear> value;
};

struct MediaHandle {
  Sender<MediaCmd> tx;

  // Posts a message; never blocks; dropped when the thread has ended.
  void send(MediaCmd cmd) const { tx.send(std::move(cmd)); }

  // Starts the thread "vantorin-media" (never joined). A thread that cannot
  // be started ends the program with exit code 101.
  static MediaHandle spawn(AppHandle& app);
};

}  // namespace vt
