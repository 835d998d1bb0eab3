#pragma once
// What the Now Playing thread publishes and receives, independent of the
// desktop interface that carries it (MPRIS here; a recorder in tests).
#include <cstdint>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "media/media_handle.h"

namespace vt {

struct TimeSpan {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // 0..999,999,999
  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

// NaN and negatives give 0; 2^64 s or more gives the largest span.
TimeSpan span_from_secs(double secs);
double span_to_secs(TimeSpan span);
// Microseconds, saturated at the largest int64.
std::int64_t span_to_micros(TimeSpan span);
TimeSpan span_from_micros(std::int64_t micros);  // negatives give 0

struct NowPlayingMetadata {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> cover_url;
  std::optional<TimeSpan> duration;
};

enum class PlaybackState { Stopped, Paused, Playing };

struct NowPlayingPlayback {
  PlaybackState state = PlaybackState::Stopped;
  std::optional<TimeSpan> position;
};

struct RemoteEvent {
  enum class Kind { Play, Pause, Toggle, Next, Previous, Stop, SetPosition, Other };
  Kind kind = Kind::Other;
  TimeSpan position;  // for SetPosition
};

// The desktop's media controls. Each publication gives nullopt on success or
// a description of what went wrong.
class MediaControls {
 public:
  virtual ~MediaControls() = default;
  virtual std::optional<std::string> publish_metadata(const NowPlayingMetadata& metadata) = 0;
  virtual std::optional<std::string> publish_playback(const NowPlayingPlayback& playback) = 0;
};

// Applies one message to the controls, writing "media: update failed: "
// lines to standard error for failed publications (at most one per message).
void apply_media_cmd(const MediaCmd& cmd, MediaControls& controls);

// Turns a remote command into the page's event.
void on_media_event(AppHandle& app, const RemoteEvent& event);

}  // namespace vt
