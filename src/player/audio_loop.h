#pragma once
// The audio thread: owns every output stream and sink, takes `Cmd` messages,
// hands over to the next song gaplessly or with a crossfade, and publishes
// the status after every message or 100 ms without one.
#include <memory>

#include "base/channel.h"
#include "player/engine_clock.h"
#include "player/output.h"
#include "player/player_handle.h"
#include "player/state_publisher.h"

namespace vt {

// What the thread shares with the command side and the callback threads.
struct EngineShared {
  std::shared_ptr<VizRing> viz_ring;
  std::shared_ptr<EqShared> eq;
  std::shared_ptr<Slot<Status>> status;
  // Where the status is published for the page; may be null.
  std::shared_ptr<StatePublisher> publisher;
};

// Runs until the queue has no sender left.
void audio_loop(Receiver<Cmd> rx, EngineShared shared, std::shared_ptr<AudioOutput> output,
                std::shared_ptr<EngineClock> clock);

// Starts the thread "vantorin-audio" on the given output and clock and
// returns its handle. Failing to start it ends the program.
PlayerHandle spawn_engine(std::shared_ptr<AudioOutput> output, std::shared_ptr<EngineClock> clock);

}  // namespace vt
