#include "tracks/queue_supervisor.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/app_state.h"
#include "net/task_pool.h"
#include "tracks/track_cache.h"

namespace vt {

namespace {
constexpr auto kTickInterval = std::chrono::milliseconds(300);
}

void spawn_queue_supervisor(AppHandle& app) {
  TaskPool::global().spawn_blocking([&app] {
    QueueSupervisor supervisor(app);
    for (;;) {
      std::this_thread::sleep_for(kTickInterval);
      // The supervisor fails silently and must outlive any one bad tick
      // (a thread that cannot start, memory running out): an escaping
      // exception would end its task for the rest of the process.
      try {
        supervisor.tick();
      } catch (...) {
      }
    }
  });
}

void QueueSupervisor::tick() {
  auto state = app_.try_state<AppState>();
  if (!state) return;
  Status status;
  std::optional<std::string> first;
  bool fade = false;
  std::uint64_t for_play = 0;
  state->upcoming.with([&](UpcomingLists& lists) {
    status = state->player.get_status();
    lists.follow(status);
    const Upcoming& upcoming = lists.in_force();
    if (!upcoming.song_ids.empty()) first = upcoming.song_ids.front();
    fade = upcoming.fade;
    for_play = upcoming.for_play;
  });

  if (status.plays != plays_seen_ || status.advanced != advances_seen_) {
    plays_seen_ = status.plays;
    advances_seen_ = status.advanced;
    last_sent_.reset();
  }
  if (!status.active) return;

  if (!first) {
    if (last_sent_) {
      last_sent_.reset();
      state->player.send(Cmd::ClearNext{for_play});
    }
    return;
  }
  if (first == last_sent_) return;

  auto track = get_track_stream(app_, *state, *first);
  if (!track) return;
  state->preloaded.set(PreloadedTrack{*first, *track.buf});
  state->player.send(Cmd::SetNext{std::move(*track.buf), fade, for_play});
  last_sent_ = std::move(first);
  // Once a song: the one left behind has given back its buffers (the whole
  // song and its decoder, a megabyte or more) and the preload its scratch,
  // and glibc keeps such blocks in the arenas of the threads that freed
  // them. A quiet moment, off the audio thread, to hand them back.
  malloc_trim(0);
}

}  // namespace vt
