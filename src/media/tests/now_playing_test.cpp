// The Now Playing messages against a recording (and failing) set of
// controls, and the time conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/desktop_test_app.h"
#include "media/now_playing.h"

namespace vt {
namespace {

// Both methods record the call before looking at their fail flag, so a refused publication still
// appears in its vector. The flags can be switched between commands in one test.
class RecordingControls : public MediaControls {
 public:
  std::optional<std::string> publish_metadata(const NowPlayingMetadata& metadata) override {
    metadata_.push_back(metadata);
    return fail_metadata ? std::optional<std::string>("metadata refused") : std::nullopt;
  }
  std::optional<std::string> publish_playback(const NowPlayingPlayback& playback) override {
    playback_.push_back(playback);
    return fail_playback ? std::optional<std::string>("playback refused") : std::nullopt;
  }
  bool fail_metadata = false;
  bool fail_playback = false;
  std::vector<NowPlayingMetadata> metadata_;
  std::vector<NowPlayingPlayback> playback_;
};

MediaCmd update(double duration, double position, bool playing) {
  return MediaCmd{MediaCmd::Update{"T", "A", "B", std::nullopt, duration, position, playing}};
}

TEST(NowPlayingMessages, UpdateAndClearPublications) {
  RecordingControls controls;
  apply_media_cmd(update(200, 30.25, true), controls);
  // The edge values: a duration of 0 must reach the controls as no duration at all, and a position
  // of -5 as zero.
  apply_media_cmd(update(0, -5, false), controls);
  apply_media_cmd(MediaCmd{MediaCmd::Clear{}}, controls);

  // Three commands give two metadata entries but three playback entries, because Clear publishes
  // only a stopped state without a position.
  ASSERT_EQ(controls.metadata_.size(), 2u);
  EXPECT_EQ(controls.metadata_[0].duration, (TimeSpan{200, 0}));
  EXPECT_EQ(controls.metadata_[1].duration, std::nullopt);
  ASSERT_EQ(controls.playback_.size(), 3u);
  EXPECT_EQ(controls.playback_[0].state, PlaybackState::Playing);
  EXPECT_EQ(controls.playback_[0].position, (TimeSpan{30, 250'000'000}));
  EXPECT_EQ(controls.playback_[1].state, PlaybackState::Paused);
  EXPECT_EQ(controls.playback_[1].position, (TimeSpan{0, 0}));
  EXPECT_EQ(controls.playback_[2].state, PlaybackState::Stopped);
  EXPECT_EQ(controls.playback_[2].position, std::nullopt);
}

TEST(NowPlayingMessages, FailedMetadataWritesOneLineAndSkipsPlayback) {
  RecordingControls controls;
  controls.fail_metadata = true;
  ::testing::internal::CaptureStderr();
  apply_media_cmd(update(10, 1, true), controls);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "media: update failed: metadata refused\n");
  // A refused metadata publication ends the command, so playback must not even be attempted.
  EXPECT_TRUE(controls.playback_.empty());

  controls.fail_metadata = false;
  controls.fail_playback = true;
  ::testing::internal::CaptureStderr();
  apply_media_cmd(update(10, 1, true), controls);
  // Clear publishes playback too, so with fail_playback set it adds a second line with the same
  // wording as the update's.
  apply_media_cmd(MediaCmd{MediaCmd::Clear{}}, controls);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "media: update failed: playback refused\nmedia: update failed: playback refused\n");
}

TEST(NowPlayingMessages, SecondsToSpans) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double secs;
    TimeSpan span;
  };
  // NaN and negative input fall to zero, and 1e-9 is the smallest nonzero span.
  // 18446744073709551616 is 2^64, one more than kMax seconds, so from there up to infinity the
  // result stays at the largest span.
  const Case cases[] = {
      {std::nan(""), {0, 0}},
      {-1, {0, 0}},
      {0, {0, 0}},
      {83.25, {83, 250'000'000}},
      {1e-9, {0, 1}},
      {18446744073709551616.0, {kMax, 999'999'999}},
      {1e300, {kMax, 999'999'999}},
      {std::numeric_limits<double>::infinity(), {kMax, 999'999'999}},
  };
  for (const auto& c : cases) EXPECT_EQ(span_from_secs(c.secs), c.span) << c.secs;
  // kMax seconds in microseconds do not fit a signed 64-bit value, so the conversion must stop at
  // its maximum instead of wrapping.
  EXPECT_EQ(span_to_micros({kMax, 999'999'999}), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(span_to_micros({83, 250'000'000}), 83'250'000);
  EXPECT_EQ(span_from_micros(83'250'000), (TimeSpan{83, 250'000'000}));
  EXPECT_EQ(span_from_micros(-1), (TimeSpan{0, 0}));
}

TEST(NowPlayingMessages, RemoteEventsBecomePageEvents) {
  testing::DesktopTestApp app;
  using Kind = RemoteEvent::Kind;
  // Kind::Other is sent along with the six real commands but must produce no event: six words plus
  // the seek below make the seven expected.
  for (Kind kind : {Kind::Play, Kind::Pause, Kind::Toggle, Kind::Next, Kind::Previous, Kind::Stop, Kind::Other}) {
    on_media_event(app, {kind, {}});
  }
  on_media_event(app, {Kind::SetPosition, {83, 250'000'000}});
  auto events = app.events();
  // This has to be an ASSERT, since the checks below index up to events[6].
  ASSERT_EQ(events.size(), 7u);
  const char* words[] = {"play", "pause", "toggle", "next", "previous", "stop"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i].first, "media-control");
    EXPECT_EQ(events[i].second, words[i]);
  }
  EXPECT_EQ(events[6].first, "media-seek");
  // 83 s and 250,000,000 ns join to 83.25, which a double holds exactly, so plain equality is
  // enough.
  EXPECT_EQ(events[6].second, 83.25);
}

}  // namespace
}  // namespace vt
