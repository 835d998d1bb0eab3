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
  const Status status = state->player.get_status();

  if (status.plays != plays_seen_ || status.advanced != advances_seen_) {
    plays_seen_ = status.plays;
    advances_seen_ = status.advanced;
    last_sent_.reset();
  }
  // Trim by the advances made since the list was set or last trimmed, never
  // by those the list was already made after. The counters wrap, so compare
  // them as a signed distance.
  state->upcoming.with([&](Upcoming& upcoming) {
    const auto since = static_cast<std::int32_t>(status.advanced - upcoming.advanced_base);
    if (since <= 0) return;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(since), upcoming.song_ids.size());
    upcoming.song_ids.erase(upcoming.song_ids.begin(), upcoming.song_ids.begin() + static_cast<std::ptrdiff_t>(n));
    upcoming.advanced_base = status.advanced;
  });

  if (!status.active) return;

  std::optional<std::string> first;
  bool fade = false;
  state->upcoming.with([&](const Upcoming& upcoming) {
    if (!upcoming.song_ids.empty()) first = upcoming.song_ids.front();
    fade = upcoming.fade;
  });

  if (!first) {
    if (last_sent_) {
      last_sent_.reset();
      state->player.send(Cmd::ClearNext{});
    }
    return;
  }
  if (first == last_sent_) return;

  auto track = get_track_stream(app_, *state, *first);
  if (!track) return;
  state->preloaded.set(PreloadedTrack{*first, *track.buf});
  state->player.send(Cmd::SetNext{std::move(*track.buf), fade});
  last_sent_ = std::move(first);
  // Once a song: the one left behind has given back its buffers (the whole
  // song and its decoder, a megabyte or more) and the preload its scratch,
  // and glibc keeps such blocks in the arenas of the threads that freed
  // them. A quiet moment, off the audio thread, to hand them back.
  malloc_trim(0);
}

}  // namespace vt
