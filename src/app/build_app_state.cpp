#include "core/app_state.h"

#include "app/run.h"

namespace vt {

std::shared_ptr<AppState> build_app_state() {
  // Designated initialisers run in declaration order: the audio thread
  // starts before the presence thread, as the fields are declared.
  return std::shared_ptr<AppState>(new AppState{
      .current_client = {},
      .player = PlayerHandle::spawn(),
      .preloaded = {},
      .upcoming = Slot<UpcomingLists>(UpcomingLists{}),  // no songs, fade on
      .downloads = TrackDownloads(),
      .pending_update = {},
      .staged_update = {},
      .presence = PresenceHandle::spawn(),
  });
}

}  // namespace vt
