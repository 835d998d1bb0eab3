/*
 * Turns each queued message into one activity request, on a connection that is opened only when a
 * message needs it. PresenceHandle::spawn makes the channel, moves the receiving end into a
 * detached thread and hands back the sending end, so presence_loop runs until recv yields nothing.
 * The connection is a local of the loop, so it needs no lock.
 */
#include "presence/presence.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#include <pthread.h>

#include "base/thread_name.h"
#include "presence/activity.h"
#include "presence/discord_ipc.h"
#include "presence/presence_loop.h"

#ifndef VT_DISCORD_APP_ID
#error "VT_DISCORD_APP_ID must be set by the build"
#endif

namespace vt {

PresenceOptions default_presence_options() {
  return PresenceOptions{
      VT_DISCORD_APP_ID,
      [] { return discord_socket_candidates(); },
      [] { return unix_now_secs(); },
  };
}

void presence_loop(Receiver<PresenceCmd> rx, const PresenceOptions& options) {
  std::optional<DiscordConnection> connection;
  while (auto message = rx.recv()) {
    if (!connection) {
      connection = DiscordConnection::connect(options.app_id, options.candidates());
      if (!connection) continue;
    }
    bool sent = std::visit(
        [&](const auto& cmd) {
          using T = std::decay_t<decltype(cmd)>;
          if constexpr (std::is_same_v<T, PresenceCmd::Clear>) {
            // A null activity clears the shown one, yet it goes out over the same connection and
            // can fail like an update.
            return connection->set_activity(nullptr);
          } else {
            return connection->set_activity(build_activity(cmd, options.now_secs()));
          }
        },
        message->value);
    if (!sent) connection.reset();
  }
}

Sender<PresenceCmd> PresenceHandle::spawn() {
  auto [tx, rx] = make_channel<PresenceCmd>();
  try {
    std::thread thread([rx = std::move(rx)]() mutable {
      name_this_thread("vantorin-presence");
      presence_loop(std::move(rx), default_presence_options());
    });
    thread.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn presence thread: %s\n", e.what());
    // _Exit flushes no streams, so the message is pushed out first.
    std::fflush(stderr);
    std::_Exit(101);
  }
  return tx;
}

}  // namespace vt
