#pragma once
// The one piece of shared application state, created once at start-up and
// registered with the shell by type. The record itself is never locked; each
// mutable field has its own short lock, held only to copy a value in or out.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/slot.h"
#include "core/track_downloads.h"
#include "core/upcoming.h"
#include "decode/stream_buf.h"
#include "navidrome/client.h"
#include "player/player_handle.h"
#include "presence/presence.h"
#include "update/updater.h"

namespace vt {

struct PreloadedTrack {
  std::string song_id;
  StreamBuf buf;
};

// A verified package together with the release it belongs to, so that it
// is never taken for the package of another release.
struct StagedUpdate {
  AvailableUpdate release;
  std::vector<std::uint8_t> package;
};

struct AppState {
  Slot<std::optional<NavidromeClient>> current_client;
  // Sign-ins begun so far: a sign-in whose proof arrives after a later one
  // began does not replace the current client.
  std::atomic<std::uint64_t> sign_ins{0};
  PlayerHandle player;
  // The number given to the last play sent to the engine (`player_play`):
  // plays are numbered from 1 up and a number never comes again while the
  // program runs, so that the page can tell which play the engine holds.
  std::atomic<std::uint64_t> last_play_number{0};
  Slot<std::optional<PreloadedTrack>> preloaded;
  Slot<UpcomingLists> upcoming;
  TrackDownloads downloads;
  Slot<std::optional<AvailableUpdate>> pending_update;
  Slot<std::optional<StagedUpdate>> staged_update;
  std::optional<Sender<PresenceCmd>> presence;
};

}  // namespace vt
