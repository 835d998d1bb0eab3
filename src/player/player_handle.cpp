#include "player/player_handle.h"

#include "base/thread_name.h"
#include "player/audio_loop.h"
#include "player/eq.h"
#include "player/spectrum.h"
#include "player/viz_ring.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

namespace vt {

PlayDuration secs_to_duration(double secs) {
  if (std::isnan(secs) || secs <= 0.0) return PlayDuration{0};
  const long double ns = std::nearbyintl(static_cast<long double>(secs) * 1e9L);
  if (ns >= static_cast<long double>(std::numeric_limits<PlayDuration::rep>::max())) {
    return PlayDuration::max();
  }
  return PlayDuration{static_cast<PlayDuration::rep>(ns)};
}

std::string Status::to_json() const {
  nlohmann::ordered_json j;
  j["positionSecs"] = position_secs;
  j["paused"] = paused;
  j["ended"] = ended;
  j["active"] = active;
  j["advanced"] = advanced;
  j["plays"] = plays;
  return j.dump();
}

PlayerHandle PlayerHandle::spawn() { return spawn_with(pulse_output()); }

PlayerHandle PlayerHandle::spawn_with(std::shared_ptr<AudioOutput> output) {
  return spawn_engine(std::move(output), steady_engine_clock());
}

PlayerHandle spawn_engine(std::shared_ptr<AudioOutput> output, std::shared_ptr<EngineClock> clock) {
  auto [tx, rx] = make_channel<Cmd>();
  PlayerHandle handle;
  handle.cmd_tx = std::move(tx);
  handle.viz_ring = std::make_shared<VizRing>();
  handle.shared_status = std::make_shared<Slot<Status>>(Status{});
  handle.eq = std::make_shared<EqShared>();
  handle.publisher = StatePublisher::create();
  if (auto publisher = handle.publisher) {
    publisher->publish_status(Status{}.to_json());
    handle.viz_ring->on_push = [publisher](const VizRing& ring) { publisher->publish_ring(ring); };
  }
  EngineShared shared{handle.viz_ring, handle.eq, handle.shared_status, handle.publisher};
  try {
    std::thread thread([rx = std::move(rx), shared = std::move(shared), output = std::move(output),
                        clock = std::move(clock)]() mutable {
      name_this_thread("vantorin-audio");
      audio_loop(std::move(rx), std::move(shared), std::move(output), std::move(clock));
    });
    thread.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn audio thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return handle;
}

void PlayerHandle::send(Cmd cmd) const { cmd_tx.send(std::move(cmd)); }

Status PlayerHandle::get_status() const {
  if (!shared_status) return Status{};
  return shared_status->get();
}

void PlayerHandle::set_eq(const std::array<float, 10>& gains, bool enabled) const {
  if (eq) eq->set(gains, enabled);
}

std::vector<std::uint8_t> PlayerHandle::viz_bytes() const {
  if (!viz_ring) return {};
  return vt::viz_bytes(*viz_ring);
}

std::vector<std::uint8_t> PlayerHandle::spectrum_bytes(std::uint64_t bands) const {
  if (viz_ring) return vt::spectrum_bytes(*viz_ring, bands);
  return vt::spectrum_bytes(VizRing{}, bands);
}

}  // namespace vt
