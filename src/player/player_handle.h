#pragma once
// The command side's handle to the audio engine: the audio thread's queue and
// the cells it shares with the thread and the output callback threads
// (status, visualiser ring, equaliser setting). Copies share everything.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/slot.h"
#include "decode/stream_buf.h"

namespace vt {

struct EqShared;
struct VizRing;
class AudioOutput;
class StatePublisher;

// Positions and lengths inside the engine. The largest value stands for
// "past the end of any song".
using PlayDuration = std::chrono::nanoseconds;

// Seconds from the page turned into a position: below 0 or not a number gives
// 0, anything too large (infinity included) the largest duration, otherwise
// rounded to the nearest nanosecond.
PlayDuration secs_to_duration(double secs);

// A message to the audio thread.
struct Cmd {
  struct Play {
    StreamBuf buf;
    bool fade = false;
    std::optional<PlayDuration> start_paused_at;
    // The play's number (`player_play` counts them up from 1); a play
    // numbered below one the engine has already seen is dropped.
    std::uint64_t id = 0;
  };
  // A next song, or its clearing, names the play whose song it follows (0:
  // whatever plays). One for a play no longer held came too late and is
  // dropped; one for the play held, sent while a newer play opens, stays
  // with the song that sounds and is not handed to the newer play.
  struct SetNext {
    StreamBuf buf;
    bool fade = false;
    std::uint64_t for_play = 0;
  };
  struct ClearNext {
    std::uint64_t for_play = 0;
  };
  struct Pause {};
  struct Resume {};
  struct Stop {};
  struct SetVolume {
    float volume = 1.0F;
  };
  struct Seek {
    PlayDuration position{0};
  };
  using Variant = std::variant<Play, SetNext, ClearNext, Pause, Resume, Stop, SetVolume, Seek>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  Cmd(T&& msg) : v(std::forward<T>(msg)) {}  // NOLINT: implicit on purpose

  Variant v;
};

// The engine's state as the page reads it.
struct Status {
  double position_secs = 0.0;
  bool paused = false;
  std::uint32_t ended = 0;
  bool active = false;
  std::uint32_t advanced = 0;
  std::uint32_t plays = 0;
  // Plays the engine could not open: the song could not be decoded or no
  // output could be made for it.
  std::uint32_t failed = 0;
  // Why the most recent of them (or of the songs cut short) failed, in
  // words for the user; empty while none has. Cut by `failure_text` to fit
  // the published status.
  std::string failure;
  // The number of the most recent play the engine took (opened and held),
  // and of the most recent it could not open; 0 before any.
  std::uint64_t play_id = 0;
  std::uint64_t failed_play_id = 0;
  // The song should sound (active, not paused) but has waited a while for
  // bytes still on their way: its download stalls, or a seek went ahead
  // of it.
  bool waiting = false;
  // Songs whose download failed in the middle, so that the rest could not
  // be played; they do not count in `ended`.
  std::uint32_t cut = 0;
  // The hand-overs (as counted in `advanced`) made since the play `play_id`
  // was taken: a status that shows a new play and `advanced` moved at once
  // tells by it which of the hand-overs came after the play was taken.
  std::uint32_t play_advanced = 0;

  // {"positionSecs","paused","ended","active","advanced","plays","failed",
  // "failure","playId","failedPlayId","waiting","cut","playAdvanced"} in
  // this order.
  std::string to_json() const;
  bool operator==(const Status&) const = default;
};

// The longest failure text in the status, counted as it is written in JSON.
inline constexpr std::size_t kMaxFailureBytes = 120;

// `text` as the status carries it: valid UTF-8 (anything else becomes
// U+FFFD), cut on a character boundary so that it takes at most
// kMaxFailureBytes bytes once written as a JSON string.
std::string failure_text(std::string_view text);

class PlayerHandle {
 public:
  // An empty handle: messages are dropped, the status stays at its start
  // value. Only `spawn` makes a working one.
  PlayerHandle() = default;

  // Starts the thread "vantorin-audio" on the system's default output
  // device. Failing to start it ends the program ("failed to spawn audio
  // thread").
  static PlayerHandle spawn();
  // The same on a chosen output (tests use the in-memory device).
  static PlayerHandle spawn_with(std::shared_ptr<AudioOutput> output);

  // Posts a message; never blocks; dropped when the thread has gone.
  void send(Cmd cmd) const;
  // A copy of the status taken under its lock.
  Status get_status() const;
  // Publishes ten gains (dB) and the on/off flag as the equaliser setting.
  void set_eq(const std::array<float, 10>& gains, bool enabled) const;
  // The visualiser ring as little-endian 32-bit floats, oldest first.
  std::vector<std::uint8_t> viz_bytes() const;
  // The spectrum of the newest 2048 ring values in `bands` log-spaced bands
  // (clamped to 8..256), each 0..1, as little-endian 32-bit floats.
  std::vector<std::uint8_t> spectrum_bytes(std::uint64_t bands) const;

  Sender<Cmd> cmd_tx;
  std::shared_ptr<VizRing> viz_ring;
  std::shared_ptr<Slot<Status>> shared_status;
  std::shared_ptr<EqShared> eq;
  // The ring and status as published for the page's web extension; null
  // when shared memory is not available.
  std::shared_ptr<StatePublisher> publisher;
};

}  // namespace vt
