/*
 * Starts the audio engine and provides its command side. Spawning builds a queue and a set of
 * shared cells, moves the receiving end and references to the cells into a detached thread, and
 * returns a handle with the sending end and the same cells. Commands travel through the queue,
 * while status, equaliser and visualiser data pass directly through the cells. The rest prepares
 * values for that traffic: seconds become bounded nanoseconds, a status becomes JSON, and failure
 * messages are trimmed by the size they take in that JSON.
 */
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
  // Checked before the cast, since converting a value beyond the integer's range is undefined;
  // infinity is caught here too, while 1.5 passes as 1500000000.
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
  j["failed"] = failed;
  j["failure"] = failure;
  j["playId"] = play_id;
  j["failedPlayId"] = failed_play_id;
  j["waiting"] = waiting;
  j["cut"] = cut;
  j["playAdvanced"] = play_advanced;
  // Non-ASCII characters are written raw (third argument false), which `json_size` counts on, and
  // invalid UTF-8 is replaced instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The length of the UTF-8 character that starts `text`, 0 when it does not
// start with a valid one.
std::size_t utf8_char_size(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t n = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  else return 0;
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) || (lead == 0xF0 && byte(1) < 0x90) ||
      (lead == 0xF4 && byte(1) > 0x8F)) {
    return 0;
  }
  return n;
}

// The bytes a character takes inside a JSON string as the status writes it.
std::size_t json_size(std::string_view ch) {
  if (ch.size() > 1) return ch.size();
  const auto c = static_cast<unsigned char>(ch[0]);
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;  // \u00XX
  }
}

}  // namespace

std::string failure_text(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t written = 0;
  while (!text.empty()) {
    const std::size_t n = utf8_char_size(text);
    const std::string_view ch = n == 0 ? kReplacement : text.substr(0, n);
    const std::size_t size = json_size(ch);
    // Stops at the first character that does not fit, so the result stays a prefix: with 119 bytes
    // counted, a quote needs 2 and the text ends there.
    if (written + size > kMaxFailureBytes) break;
    out.append(ch);
    written += size;
    // A bad byte is skipped alone, so a valid character right after it is still found.
    text.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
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
    // Set before the thread starts, so no push from the engine can race with the assignment; the
    // captured pointer keeps the publisher alive as long as the ring holds this callback.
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
    // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
    // flush before it.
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
  // Without a ring an empty one is analysed, so the caller still gets one zero per band, not an
  // empty reply.
  return vt::spectrum_bytes(VizRing{}, bands);
}

}  // namespace vt
