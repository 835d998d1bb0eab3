/*
 * Carries messages from the app to the desktop controls and remote commands back to the page,
 * converting times on the way. Messages count seconds in doubles, the controls use a
 * seconds-and-nanoseconds span, and MPRIS wants signed microseconds. The conversions saturate at
 * their limits, so absurd input gives an extreme value and not undefined behaviour.
 */
#include "media/now_playing.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <variant>

namespace vt {

namespace {

void report(const std::string& description) {
  std::string line = "media: update failed: " + description + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

TimeSpan span_from_secs(double secs) {
  if (std::isnan(secs) || secs <= 0) return {};
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Checked before the cast below, which would be undefined for values that do not fit 64 bits.
  if (secs >= kTwoTo64) return {std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  double whole = std::floor(secs);
  auto seconds = static_cast<std::uint64_t>(whole);
  auto nanos = static_cast<std::int64_t>(std::llround((secs - whole) * 1e9));
  // Rounding can fill up a whole second: 1.9999999999 gives 1 s and 1,000,000,000 ns, which
  // becomes 2 s and 0 ns.
  if (nanos >= 1'000'000'000) {
    if (seconds == std::numeric_limits<std::uint64_t>::max()) return {seconds, 999'999'999};
    ++seconds;
    nanos -= 1'000'000'000;
  }
  return {seconds, static_cast<std::uint32_t>(nanos)};
}

double span_to_secs(TimeSpan span) {
  return static_cast<double>(span.secs) + static_cast<double>(span.nanos) / 1e9;
}

std::int64_t span_to_micros(TimeSpan span) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(kMax) / 1'000'000;
  if (span.secs > kMaxSecs) return kMax;
  auto micros = span.secs * 1'000'000 + span.nanos / 1'000;
  // The seconds check alone is not enough: 9,223,372,036,854 s passes it, but with 900,000,000 ns
  // the sum exceeds the int64 range.
  return micros > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(micros);
}

TimeSpan span_from_micros(std::int64_t micros) {
  if (micros <= 0) return {};
  auto value = static_cast<std::uint64_t>(micros);
  return {value / 1'000'000, static_cast<std::uint32_t>(value % 1'000'000) * 1'000};
}

void apply_media_cmd(const MediaCmd& cmd, MediaControls& controls) {
  std::visit(
      [&](const auto& message) {
        using T = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<T, MediaCmd::Clear>) {
          if (auto error = controls.publish_playback({PlaybackState::Stopped, std::nullopt})) {
            report(*error);
          }
        } else {
          NowPlayingMetadata metadata{message.title, message.artist, message.album, message.art_url,
                                      std::nullopt};
          // Zero, negative and NaN lengths all fail this test and leave the duration unset,
          // meaning unknown.
          if (message.duration_secs > 0) metadata.duration = span_from_secs(message.duration_secs);
          // Metadata go first because a new song resets the position, which the playback
          // publication then sets. If they fail, playback is skipped and one line is reported.
          if (auto error = controls.publish_metadata(metadata)) {
            report(*error);
            return;
          }
          NowPlayingPlayback playback{
              message.playing ? PlaybackState::Playing : PlaybackState::Paused,
              span_from_secs(message.position_secs)};
          if (auto error = controls.publish_playback(playback)) report(*error);
        }
      },
      cmd.value);
}

void on_media_event(AppHandle& app, const RemoteEvent& event) {
  const char* word = nullptr;
  switch (event.kind) {
    case RemoteEvent::Kind::Play: word = "play"; break;
    case RemoteEvent::Kind::Pause: word = "pause"; break;
    case RemoteEvent::Kind::Toggle: word = "toggle"; break;
    case RemoteEvent::Kind::Next: word = "next"; break;
    case RemoteEvent::Kind::Previous: word = "previous"; break;
    case RemoteEvent::Kind::Stop: word = "stop"; break;
    case RemoteEvent::Kind::SetPosition:
      try {
        // The seek event carries a number of seconds; the other commands carry a word.
        app.emit("media-seek", span_to_secs(event.position));
      } catch (...) {
      }
      return;
    case RemoteEvent::Kind::Other: return;
  }
  try {
    app.emit("media-control", word);
  } catch (...) {
    // The page may be gone; a remote command is then simply lost.
  }
}

}  // namespace vt
