#pragma once
// Tells, pass by pass, whether the song that should sound is held up by its
// download: in one wait for bytes that has gone on for a while (a stall), or
// silent for a noticeable part of the last second while it keeps running dry
// (a download slower than the song, which sends a little at a time so that
// no single wait lasts long).
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "player/engine_clock.h"

namespace vt {

class WaitingWatch {
 public:
  using Duration = std::chrono::nanoseconds;
  using time_point = EngineClock::time_point;

  // One pass while the song should sound: `wait` is the wait for bytes it is
  // in (0: none; a wait keeps its number however long it lasts), `sounded`
  // how much its output has played all told. True: it waits.
  bool observe(time_point now, std::uint64_t wait, Duration sounded);
  // The song need not sound (paused, ended, replaced): what was seen of it
  // no longer counts.
  void reset();

 private:
  struct Sample {
    time_point at;
    Duration sounded;
  };
  struct WaitSeen {
    std::uint64_t wait = 0;
    time_point since;
  };

  // The wait the song was last seen in, and since when.
  std::optional<WaitSeen> wait_seen_;
  // The last pass that found the song in a wait for bytes.
  std::optional<time_point> last_wait_at_;
  // The passes of the last second, and the one just before it.
  std::deque<Sample> samples_;
};

}  // namespace vt
