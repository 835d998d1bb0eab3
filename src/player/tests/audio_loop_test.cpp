#include "player/audio_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <span>
#include <thread>

#include "player/tests/engine_harness.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using testengine::buf_of;
using testengine::dc_song;
using testengine::Engine;
using testengine::ramp_song;
using testengine::ramp_value;
using ::testing::HasSubstr;

bool all_equal(const std::vector<std::int16_t>& v, std::int16_t x) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [x](std::int16_t s) { return s == x; });
}

TEST(AudioLoop, StatusBeforeAnyPlay) {
  Engine e;
  EXPECT_EQ(e.status().to_json(),
            R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":0,"failed":0,)"
            R"("failure":"","playId":0,"failedPlayId":0,"waiting":false,"cut":0,"playAdvanced":0})");
}

// A song restored paused at 95 s of 100 s, the next one queued; the
// hand-over comes when the true remaining time counted from 95 s reaches 2 s
// (gapless) or 1.2 s (crossfade).
class RestoreAndHandOver : public ::testing::TestWithParam<bool> {};

TEST_P(RestoreAndHandOver, TimedFromTheRestoredPosition) {
  const bool fade = GetParam();
  Engine e;
  e.send(Cmd::Play{buf_of(ramp_song(100, 5)), false, 95s});
  auto s = e.status();
  EXPECT_TRUE(s.paused);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.plays, 1u);
  EXPECT_DOUBLE_EQ(s.position_secs, 95.0);
  e.tick(5);
  EXPECT_DOUBLE_EQ(e.status().position_secs, 95.0);
  EXPECT_TRUE(all_equal(e.device->recording(0), 0)) << "a paused restore sounds nothing";

  e.send(Cmd::SetNext{buf_of(ramp_song(10, -7)), fade});
  e.send(Cmd::Resume{});
  e.tick(10);
  EXPECT_FALSE(e.status().paused);
  EXPECT_NEAR(e.status().position_secs, 96.0, 1e-9);

  if (fade) {
    e.tick(27);  // 98.7 s: 1.3 s left
    EXPECT_EQ(e.device->streams_opened(), 1u);
    EXPECT_EQ(e.status().advanced, 0u);
    e.tick(1);  // 98.8 s: 1.2 s left
    EXPECT_EQ(e.device->streams_opened(), 2u);
    EXPECT_EQ(e.status().advanced, 1u);
    EXPECT_NEAR(e.status().position_secs, 0.0, 1e-9);
    EXPECT_TRUE(e.status().active);
    // The incoming song starts silent and fades in; the outgoing one still
    // sounds at the level it had.
    e.tick(1);
    EXPECT_TRUE(all_equal(e.block(1, 0), 0));
    EXPECT_EQ(e.block(0, e.blocks(0) - 1).front(), ramp_value(5, 98 * 8000 + 6400));
    e.tick(13);
    EXPECT_EQ(e.device->streams_open(), 1u) << "the fade has ended";
  } else {
    e.tick(19);  // 97.9 s
    EXPECT_EQ(e.device->queued(0), 1u);
    e.tick(1);  // 98.0 s: 2 s left
    EXPECT_EQ(e.device->queued(0), 2u);
    EXPECT_EQ(e.status().advanced, 0u);
    e.tick(20);  // 100.0 s: the last block of the song has been rendered
    EXPECT_EQ(e.status().advanced, 0u);
    e.tick(1);
    s = e.status();
    EXPECT_EQ(s.advanced, 1u);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.ended, 0u);
    EXPECT_NEAR(s.position_secs, 0.1, 1e-9);
    EXPECT_EQ(e.device->streams_opened(), 1u) << "gapless shares the sink";
    // The recording after the paused silence: the last 5 s of the first song
    // and straight on the second, without a single sample between them.
    auto rec = e.device->recording(0);
    auto first = std::find_if(rec.begin(), rec.end(), [](std::int16_t v) { return v != 0; });
    std::vector<std::int16_t> heard(first, rec.end());
    ASSERT_EQ(heard.size(), 40000u + 800u);
    for (std::size_t i = 0; i < 40000; ++i) ASSERT_EQ(heard[i], ramp_value(5, 760000 + i)) << i;
    for (std::size_t i = 0; i < 800; ++i) ASSERT_EQ(heard[40000 + i], ramp_value(-7, i)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, RestoreAndHandOver, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Crossfade" : "Gapless"; });

TEST(AudioLoop, PlayWithFadeWhilePlayingCrossfadesInTwelveSteps) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(10, 12000)), false, std::nullopt});
  e.tick(3);
  e.send(Cmd::Play{buf_of(dc_song(10, 24000)), true, std::nullopt});
  EXPECT_EQ(e.device->streams_open(), 2u);
  EXPECT_EQ(e.status().plays, 2u);
  e.tick(12);
  // Tick j renders with the volumes of the pass after tick j-1.
  for (int j = 0; j < 12; ++j) {
    const float t = static_cast<float>(j) * 0.1F / 1.2F;
    auto old_block = e.block(0, 3 + static_cast<std::size_t>(j));
    auto new_block = e.block(1, static_cast<std::size_t>(j));
    ASSERT_FALSE(old_block.empty());
    ASSERT_FALSE(new_block.empty());
    EXPECT_NEAR(old_block[0], 12000.0 * (1.0 - t), 1.0) << j;
    EXPECT_NEAR(new_block[0], 24000.0 * t, 1.0) << j;
  }
  EXPECT_EQ(e.device->streams_open(), 1u);
  e.tick(1);
  EXPECT_TRUE(all_equal(e.block(1, 12), 24000));
}

TEST(AudioLoop, PlayWithFadeWhilePausedOrIdleCutsOver) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(10, 12000)), true, std::nullopt});
  e.tick(1);
  EXPECT_TRUE(all_equal(e.block(0, 0), 12000)) << "nothing to fade from";
  e.send(Cmd::Pause{});
  e.send(Cmd::Play{buf_of(dc_song(10, 24000)), true, std::nullopt});
  EXPECT_EQ(e.device->streams_open(), 1u);
  e.tick(1);
  EXPECT_TRUE(all_equal(e.block(1, 0), 24000));
}

TEST(AudioLoop, SecondPlayDuringCrossfadeStopsTheOutgoingSong) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(10, 1000)), false, std::nullopt});
  e.tick(1);
  e.send(Cmd::Play{buf_of(dc_song(10, 2000)), true, std::nullopt});
  e.tick(3);
  e.send(Cmd::Play{buf_of(dc_song(10, 3000)), true, std::nullopt});
  EXPECT_EQ(e.device->streams_open(), 2u);
  const auto first_len = e.device->recording(0).size();
  e.tick(2);
  EXPECT_EQ(e.device->recording(0).size(), first_len) << "the first song is gone";
  EXPECT_GT(e.block(1, 4)[0], 0);
  EXPECT_GT(e.block(2, 1)[0], 0);
}

TEST(AudioLoop, VolumeIsClampedAndReachesBothSinksDuringAFade) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(10, 10000)), false, std::nullopt});
  e.send(Cmd::SetVolume{5.0F});
  e.tick(1);
  EXPECT_TRUE(all_equal(e.block(0, 0), 20000));
  e.send(Cmd::SetVolume{-1.0F});
  e.tick(1);
  EXPECT_TRUE(all_equal(e.block(0, 1), 0));
  e.send(Cmd::SetVolume{1.0F});
  e.send(Cmd::Play{buf_of(dc_song(10, 20000)), true, std::nullopt});
  e.tick(6);  // t = 0.5
  e.send(Cmd::SetVolume{0.5F});
  e.tick(1);
  EXPECT_NEAR(e.block(0, 2 + 6)[0], 10000 * 0.5 * 0.5, 1.0);
  EXPECT_NEAR(e.block(1, 6)[0], 20000 * 0.5 * 0.5, 1.0);
}

TEST(AudioLoop, StopDoesNotCountAnEndAndResumePlaysNothing) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(1, 5000)), false, std::nullopt});
  e.send(Cmd::SetNext{buf_of(dc_song(1, 6000)), false});
  e.tick(2);
  e.send(Cmd::Stop{});
  EXPECT_FALSE(e.status().active);
  e.tick(15);
  e.send(Cmd::Resume{});
  e.tick(3);
  const auto s = e.status();
  EXPECT_EQ(s.ended, 0u);
  EXPECT_EQ(s.advanced, 0u);
  EXPECT_FALSE(s.active);
  for (std::size_t b = 2; b < e.blocks(0); ++b) EXPECT_TRUE(all_equal(e.block(0, b), 0)) << b;
}

TEST(AudioLoop, SongRunningOutCountsOneEnd) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(1, 5000)), false, std::nullopt});
  e.tick(10);
  EXPECT_TRUE(e.status().active);
  EXPECT_EQ(e.status().ended, 0u);
  e.tick(1);
  EXPECT_FALSE(e.status().active);
  EXPECT_EQ(e.status().ended, 1u);
  e.tick(5);
  EXPECT_EQ(e.status().ended, 1u);
}

TEST(AudioLoop, NoOutputDeviceLeavesTheEngineIdle) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(5, 5000)), false, std::nullopt});
  e.tick(1);
  e.device->fail_opens("Connection refused");
  ::testing::internal::CaptureStderr();
  e.send(Cmd::Play{buf_of(dc_song(5, 6000)), false, std::nullopt});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio: no output device: Connection refused\n");
  e.tick(1);
  const auto s = e.status();
  EXPECT_EQ(s.plays, 1u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.failure, "no output device: Connection refused");
  EXPECT_FALSE(s.active);
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.ended, 0u);
  EXPECT_EQ(e.device->streams_open(), 0u);
}

TEST(AudioLoop, NonAudioBytesLeaveTheSongPlaying) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(5, 5000)), false, std::nullopt});
  e.tick(2);
  ::testing::internal::CaptureStderr();
  std::vector<std::uint8_t> junk(20000, 0x5a);
  e.send(Cmd::Play{buf_of(junk), true, std::nullopt});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("audio: decode failed: unrecognized audio format: "));
  e.tick(2);
  EXPECT_EQ(e.status().plays, 1u);
  EXPECT_EQ(e.status().failed, 1u);
  EXPECT_THAT(e.status().failure, ::testing::StartsWith("unrecognized audio format: "));
  EXPECT_TRUE(e.status().active);
  EXPECT_EQ(e.device->streams_opened(), 1u);
  EXPECT_TRUE(all_equal(e.block(0, 3), 5000));
}

// The status names the play the engine holds and the last one it could not
// open, so that a play taken just before a newer one fails is not taken for
// the newer one; a play overtaken on its way by a newer one is dropped.
TEST(AudioLoop, StatusNamesThePlayTakenAndThePlayThatFailed) {
  Engine e;
  e.send(Cmd::Play{buf_of(dc_song(5, 5000)), false, std::nullopt, 1});
  ::testing::internal::CaptureStderr();
  e.send(Cmd::Play{buf_of(std::vector<std::uint8_t>(20000, 0x5a)), false, std::nullopt, 2});
  ::testing::internal::GetCapturedStderr();
  auto s = e.status();
  EXPECT_EQ(s.play_id, 1u);
  EXPECT_EQ(s.failed_play_id, 2u);
  EXPECT_EQ(s.plays, 1u);
  EXPECT_EQ(s.failed, 1u);

  e.send(Cmd::Play{buf_of(dc_song(5, 6000)), false, std::nullopt, 4});
  e.send(Cmd::Play{buf_of(dc_song(5, 7000)), false, std::nullopt, 3});
  e.tick(1);
  s = e.status();
  EXPECT_EQ(s.play_id, 4u);
  EXPECT_EQ(s.failed_play_id, 2u);
  EXPECT_EQ(s.plays, 2u);
  EXPECT_EQ(e.device->streams_opened(), 2u);
  EXPECT_TRUE(all_equal(e.block(1, 0), 6000));
}

TEST(AudioLoop, GaplessNextSongWithoutTotalHandsOverAtZero) {
  Engine e{{44100, 2}};
  e.send(Cmd::Play{buf_of(testengine::song(1.0, 44100, 2, [](std::size_t) { return std::int16_t{900}; })), false,
                   std::nullopt});
  e.send(Cmd::SetNext{buf_of(testaudio::fixture("aac.aac")), false});
  e.tick(1);
  EXPECT_EQ(e.device->queued(0), 2u);
  e.tick(10);
  EXPECT_EQ(e.status().advanced, 1u);
  // The current total is now zero: a next song is appended the moment it
  // is queued.
  e.send(Cmd::SetNext{buf_of(testengine::song(1.0, 44100, 2, [](std::size_t) { return std::int16_t{700}; })),
                      false});
  EXPECT_EQ(e.device->queued(0), 2u);
}

TEST(AudioLoop, SeekMovesThePositionAndDoesNothingWithoutASong) {
  Engine e;
  e.send(Cmd::Seek{3s});
  EXPECT_DOUBLE_EQ(e.status().position_secs, 0.0);
  EXPECT_FALSE(e.status().active);
  e.send(Cmd::Play{buf_of(ramp_song(10, 3)), false, std::nullopt});
  e.tick(5);
  EXPECT_NEAR(e.status().position_secs, 0.5, 1e-9);
  e.send(Cmd::Seek{3s});
  EXPECT_NEAR(e.status().position_secs, 3.0, 1e-9);
  e.tick(1);
  EXPECT_EQ(e.block(0, 5)[0], ramp_value(3, 24000));
  EXPECT_NEAR(e.status().position_secs, 3.1, 1e-9);
}

TEST(AudioLoop, SeekPastTheEndShowsWherePlaybackLanded) {
  // 30.01 s and anything too large for the position arithmetic (1e30 s and
  // infinity turn into the largest duration) land 100 ms before the end.
  for (PlayDuration target : {secs_to_duration(30.01), secs_to_duration(1e30),
                              secs_to_duration(std::numeric_limits<double>::infinity())}) {
    SCOPED_TRACE(target.count());
    Engine e;
    e.send(Cmd::Play{buf_of(ramp_song(5, 4)), false, std::nullopt});
    e.tick(2);
    e.send(Cmd::Seek{target});
    EXPECT_NEAR(e.status().position_secs, 4.9, 1e-9);
    e.tick(1);
    EXPECT_NEAR(e.status().position_secs, 5.0, 1e-9);
    EXPECT_EQ(e.block(0, 2)[0], ramp_value(4, 39200));
    e.tick(1);
    EXPECT_FALSE(e.status().active);
    EXPECT_EQ(e.status().ended, 1u);
  }
}

// A paused restore past the end reports where playback will start, as a
// seek does: 100 ms before the end.
TEST(AudioLoop, RestorePastTheEndShowsWherePlaybackWillStart) {
  Engine e;
  e.send(Cmd::Play{buf_of(ramp_song(5, 4)), false, 30s});
  EXPECT_TRUE(e.status().paused);
  EXPECT_NEAR(e.status().position_secs, 4.9, 1e-9);
  e.send(Cmd::Resume{});
  e.tick(1);
  EXPECT_NEAR(e.status().position_secs, 5.0, 1e-9);
  EXPECT_EQ(e.block(0, 0)[0], ramp_value(4, 39200));
}

TEST(AudioLoop, SeekToTheLargestDurationWithoutKnownLengthEndsTheSong) {
  Engine e{{44100, 2}};
  e.send(Cmd::Play{buf_of(testaudio::fixture("aac.aac")), false, std::nullopt});
  e.tick(1);
  e.send(Cmd::Seek{PlayDuration::max()});
  e.tick(2);
  EXPECT_FALSE(e.status().active);
  EXPECT_EQ(e.status().ended, 1u);
  EXPECT_GE(e.status().position_secs, 0.0);
}

// Every format starts to sound while the last quarter of the file is still
// on its way, with and without an announced length; the status carries on
// meanwhile.
TEST(AudioLoop, PlaysWhileTheEndOfTheFileIsStillArriving) {
  for (const char* file : {"gapless.mp3", "plain.mp3", "id3v1.mp3", "tagged.mp3", "vorbis.ogg", "audio.flac",
                           "aac.aac", "front.m4a", "source.wav", "ima.wav"}) {
    for (bool known_length : {true, false}) {
      SCOPED_TRACE(std::string(file) + (known_length ? " with length" : " chunked"));
      Engine e{{44100, 2}};
      const auto bytes = testaudio::fixture(file);
      StreamBuf arriving;
      if (known_length) arriving.set_total(bytes.size());
      const std::size_t head = bytes.size() * 3 / 4;
      arriving.push(std::span(bytes).first(head));
      e.send(Cmd::Play{arriving, false, std::nullopt});
      e.tick(3);
      const auto status = e.status();
      EXPECT_TRUE(status.active);
      EXPECT_NEAR(status.position_secs, 0.3, 1e-9);
      const auto sound = e.block(0, 2);
      EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](std::int16_t v) { return v != 0; }));
      arriving.push(std::span(bytes).subspan(head));
      arriving.finish();
    }
  }
}

// An Ogg file declares its length only on its last page. Played while its
// download runs, the song learns its length once the download completes, and
// the next song still follows gaplessly on the same stream.
TEST(AudioLoop, SlowlyArrivingSongHandsOverGaplessly) {
  Engine e{{44100, 2}};
  const auto ogg = testaudio::fixture("vorbis.ogg");
  StreamBuf arriving;
  const std::size_t head = ogg.size() * 3 / 4;
  arriving.push(std::span(ogg).first(head));
  e.send(Cmd::Play{arriving, false, std::nullopt});
  ASSERT_TRUE(e.status().active);
  e.send(Cmd::SetNext{buf_of(testengine::song(1.0, 44100, 2, [](std::size_t) { return std::int16_t{700}; })),
                      false});
  e.tick(5);
  arriving.push(std::span(ogg).subspan(head));
  arriving.finish();
  e.tick(26);
  EXPECT_EQ(e.status().advanced, 1u);
  EXPECT_EQ(e.status().ended, 0u);
  EXPECT_EQ(e.device->streams_opened(), 1u);
  // The sweep runs to its last sample and the next song starts in the same
  // block: no silence between them.
  const auto rec = e.device->recording(0);
  const std::size_t boundary = 132300 * 2;
  ASSERT_GT(rec.size(), boundary + 2);
  EXPECT_NE(rec[boundary - 2], 0);
  EXPECT_EQ(rec[boundary], 700);
  e.tick(10);
  EXPECT_FALSE(e.status().active);
  EXPECT_EQ(e.status().ended, 1u);
}

// Two songs of one format played back to back hand over gaplessly, and what
// sounds is exactly FFmpeg's own decode of the one and then of the other:
// nothing inserted, nothing lost at the seam. At full speed the first song's
// download completes while it is being opened (so the length an Ogg file
// declares at its end comes after the decoder looked for it); slowly, both
// songs are still arriving when they start.
struct SeamCase {
  const char* file;
  bool slow;
};

class GaplessSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(GaplessSeam, NextSongFollowsBitExact) {
  const auto& c = GetParam();
  const auto bytes = testaudio::fixture(c.file);
  const auto pcm = testaudio::ffmpeg_pcm(c.file);
  ASSERT_FALSE(pcm.empty());
  Engine e{{44100, 2}};
  StreamBuf first;
  StreamBuf second;
  for (StreamBuf* b : {&first, &second}) b->set_total(bytes.size());  // Content-Length
  // Hands out the next `share` of the file to `buf`; finishes it at the end.
  auto arrive = [&bytes](StreamBuf& buf, std::size_t& sent, double share) {
    const auto n = std::min(bytes.size() - sent, static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
    buf.push(std::span(bytes).subspan(sent, n));
    sent += n;
    if (sent == bytes.size()) buf.finish();
  };
  std::size_t first_sent = 0;
  std::size_t second_sent = 0;
  // Three quarters: what an Ogg file's stream information needs of a song
  // this short.
  arrive(first, first_sent, 0.75);
  if (c.slow) {
    arrive(second, second_sent, 0.6);
  } else {
    arrive(second, second_sent, 1.0);
    e.device->on_open([&] { arrive(first, first_sent, 1.0); });
  }
  e.send(Cmd::Play{first, false, std::nullopt});
  e.send(Cmd::SetNext{second, false});
  for (int t = 0; t < 70; ++t) {
    if (c.slow) {
      arrive(first, first_sent, 0.05);
      arrive(second, second_sent, 0.02);
    }
    e.tick();
  }
  EXPECT_EQ(e.status().advanced, 1u);
  EXPECT_EQ(e.status().ended, 1u);
  EXPECT_EQ(e.device->streams_opened(), 1u);
  auto expected = pcm;
  expected.insert(expected.end(), pcm.begin(), pcm.end());
  auto rec = e.device->recording(0);
  ASSERT_GE(rec.size(), expected.size());
  EXPECT_TRUE(std::all_of(rec.begin() + static_cast<std::ptrdiff_t>(expected.size()), rec.end(),
                          [](std::int16_t v) { return v == 0; }));
  rec.resize(expected.size());
  const auto first_diff = std::mismatch(rec.begin(), rec.end(), expected.begin()).first - rec.begin();
  EXPECT_EQ(static_cast<std::size_t>(first_diff), expected.size())
      << "differs from frame " << first_diff / 2 << "; the seam is at frame " << pcm.size() / 2;
}

INSTANTIATE_TEST_SUITE_P(
    AudioLoop, GaplessSeam,
    ::testing::ValuesIn([] {
      std::vector<SeamCase> cases;
      for (const char* f : {"gapless.mp3", "vorbis.ogg", "cover.flac", "front.m4a", "source.wav"}) {
        cases.push_back({f, false});
        cases.push_back({f, true});
      }
      return cases;
    }()),
    [](const ::testing::TestParamInfo<SeamCase>& p) {
      std::string n = p.param.file;
      for (auto& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n + (p.param.slow ? "_slow" : "_full_speed");
    });

// Waits until a reader of `buf` (the callback thread's, or an open's) waits
// for bytes and has taken all it can of those that came. The limit only
// ends a test that has gone wrong.
void settle_waiting(const StreamBuf& buf) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (buf.waiting_readers() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(buf.waiting_readers(), 1u);
}

// A 10 s song of which only the first 2 s have arrived, and the download
// then stalls. Frame i of it holds ramp_value(3, i) on both channels.
struct Stalled {
  Stalled() {
    bytes = testengine::song(10, 44100, 2, [](std::size_t f) { return ramp_value(3, f); });
    buf.set_total(bytes.size());
    buf.push(std::span(bytes).first(44 + 2 * 44100 * 4));
    e.send(Cmd::Play{buf, false, std::nullopt});
    e.tick(10);
  }
  // The rest arrives; the callback thread, waiting for it, goes on.
  void release() {
    buf.push(std::span(bytes).subspan(44 + 2 * 44100 * 4));
    buf.finish();
  }
  std::vector<std::uint8_t> bytes;
  StreamBuf buf;
  Engine e{{44100, 2}};
};

// Each command is handled and its effect published before the thread waits
// again (`Engine::send` checks that it does), while the download stays
// stalled.
TEST(AudioLoop, PauseIsAnsweredWhileARenderWaitsForBytes) {
  Stalled s;
  auto pumping = std::async(std::launch::async, [&s] { return s.e.device->pump(2 * 44100); });
  settle_waiting(s.buf);  // in the read past the bytes that came
  s.e.send(Cmd::Pause{});
  EXPECT_TRUE(s.e.status().paused);
  s.release();
  EXPECT_TRUE(pumping.get());
  // What the render in flight produced was played: the position settles
  // after it and then stays put.
  s.e.tick(1);
  EXPECT_NEAR(s.e.status().position_secs, 3.0, 1e-9);
  s.e.tick(3);
  EXPECT_NEAR(s.e.status().position_secs, 3.0, 1e-9);
}

TEST(AudioLoop, SeekAheadOfTheDownloadShowsItsTargetAndPlaysFromThereOnceTheBytesCome) {
  Stalled s;
  s.e.send(Cmd::Seek{6s});
  EXPECT_NEAR(s.e.status().position_secs, 6.0, 1e-9);
  s.e.clock->advance(300ms);  // passes go on while the seek waits
  EXPECT_NEAR(s.e.status().position_secs, 6.0, 1e-9);
  s.e.send(Cmd::SetVolume{1.0F});
  s.release();
  s.e.tick(1);
  EXPECT_NEAR(s.e.status().position_secs, 6.1, 1e-9);
  EXPECT_EQ(s.e.block(0, 10)[0], ramp_value(3, 6 * 44100));
}

TEST(AudioLoop, PlayAndStopTakeOverWhileASeekWaitsForBytes) {
  Stalled s;
  s.e.send(Cmd::Seek{6s});
  s.e.send(Cmd::Play{buf_of(testengine::song(1.0, 44100, 2, [](std::size_t) { return std::int16_t{700}; })), false,
                     std::nullopt});
  EXPECT_EQ(s.e.status().plays, 2u);
  s.e.tick(1);
  EXPECT_TRUE(all_equal(s.e.device->recording(1), 700));
  EXPECT_NEAR(s.e.status().position_secs, 0.1, 1e-9);
  s.e.send(Cmd::Stop{});
  EXPECT_FALSE(s.e.status().active);
  s.release();
}

// The status says the song waits once one wait for bytes has lasted 200 ms
// of the engine's clock, not while the song is paused, and no longer once
// the bytes have come.
void expect_waiting_while_stalled(Stalled& s) {
  settle_waiting(s.buf);
  // The pass that first saw the wait is this one or, when the callback
  // thread began waiting before the last pass ran, that one: at most 100 ms
  // of waiting so far.
  s.e.clock->advance(100ms);
  EXPECT_FALSE(s.e.status().waiting) << "a short wait at the edge of the download is no stall";
  s.e.clock->advance(100ms);
  if (!s.e.status().waiting) s.e.clock->advance(100ms);
  auto st = s.e.status();
  EXPECT_TRUE(st.waiting);
  EXPECT_TRUE(st.active);
  EXPECT_FALSE(st.paused);
  s.e.send(Cmd::Pause{});
  EXPECT_FALSE(s.e.status().waiting);
  s.e.send(Cmd::Resume{});
  s.e.clock->advance(200ms);
  EXPECT_TRUE(s.e.status().waiting);
}

TEST(AudioLoop, AStalledDownloadShowsTheSongWaiting) {
  Stalled s;
  EXPECT_FALSE(s.e.status().waiting);
  auto pumping = std::async(std::launch::async, [&s] { return s.e.device->pump(2 * 44100); });
  expect_waiting_while_stalled(s);
  s.release();
  EXPECT_TRUE(pumping.get());
  s.e.tick(1);
  EXPECT_FALSE(s.e.status().waiting);
  EXPECT_EQ(s.e.status().cut, 0u);
}

TEST(AudioLoop, ASeekAheadOfTheDownloadShowsTheSongWaiting) {
  Stalled s;
  s.e.send(Cmd::Seek{6s});
  expect_waiting_while_stalled(s);
  s.release();
  s.e.tick(1);
  EXPECT_FALSE(s.e.status().waiting);
  EXPECT_NEAR(s.e.status().position_secs, 6.1, 1e-9);
}

// A 30 s song (44.1 kHz stereo: 176,400 bytes a second) whose download
// delivers its head and then `per_step` bytes every 150 ms of the engine's
// clock. The device renders 10 ms at a time whenever it can, straight away:
// each step is read once it has rendered all it can.
struct Trickling {
  static constexpr AudioFormat kFormat{44100, 2};
  static constexpr std::size_t kHead = 150'000;  // enough to open a WAV file

  explicit Trickling(std::size_t per_step)
      : bytes(testengine::song(30, kFormat.rate, kFormat.channels, [](std::size_t f) { return ramp_value(4, f); })),
        step_bytes(per_step) {
    buf.set_total(bytes.size());
    buf.push(std::span(bytes).first(kHead));
    sent = kHead;
    e.send(Cmd::Play{buf, false, std::nullopt});
    device = std::thread([this] {
      while (!done.load()) e.device->pump(kFormat.rate / 100);
    });
    settle_waiting(buf);
  }
  ~Trickling() {
    done.store(true);
    buf.push(std::span(bytes).subspan(sent));
    buf.finish();
    device.join();
  }
  Trickling(const Trickling&) = delete;
  Trickling& operator=(const Trickling&) = delete;

  // The next piece arrives and 150 ms pass.
  Status step() {
    const std::size_t n = std::min(step_bytes, bytes.size() - sent);
    buf.push(std::span(bytes).subspan(sent, n));
    sent += n;
    settle_waiting(buf);
    EXPECT_TRUE(e.clock->advance(150ms));
    return e.status();
  }

  Engine e{kFormat};
  std::vector<std::uint8_t> bytes;
  std::size_t step_bytes;
  std::size_t sent = 0;
  StreamBuf buf;
  std::atomic<bool> done{false};
  std::thread device;
};

// How a run of steps looked: the share of reads that said `waiting`, and the
// stretches of the song that sounded between two reads that found it
// standing still (seconds of the song).
struct Trickled {
  double waiting_share = 0;
  std::vector<double> runs;
  // Reads that found the position moved on.
  int moved = 0;
};

Trickled trickle(Trickling& t, int warm_up, int steps) {
  for (int i = 0; i < warm_up; ++i) t.step();
  Trickled out;
  double last = t.e.status().position_secs;
  double run = 0;
  int waiting = 0;
  for (int i = 0; i < steps; ++i) {
    const Status s = t.step();
    EXPECT_TRUE(s.active && !s.paused);
    if (s.waiting) ++waiting;
    const double moved = s.position_secs - last;
    last = s.position_secs;
    if (moved > 1e-9) {
      ++out.moved;
      run += moved;
    } else if (run > 0) {
      out.runs.push_back(run);
      run = 0;
    }
  }
  out.waiting_share = static_cast<double>(waiting) / steps;
  return out;
}

// A download at a quarter of the song's rate: the output runs dry again and
// again, in many short waits (one per piece) at first. The status says the
// song waits for most of that time, and the song gathers about a second
// before it sounds again rather than sounding each piece as it comes.
TEST(AudioLoop, ASongThatCannotKeepUpShowsWaitingAndSoundsInLongerRuns) {
  Trickling t(176'400 / 4 * 150 / 1000);
  const Trickled seen = trickle(t, 10, 90);
  EXPECT_GE(seen.waiting_share, 0.8);
  EXPECT_GE(seen.runs.size(), 2u) << "the song still moves on";
  for (const double run : seen.runs) EXPECT_GE(run, 0.9) << "a run of sound between two gaps";
  EXPECT_LE(seen.moved, 15) << "most reads find the song gathering";
}

// A download a little faster than the song: the render waits at its edge
// for every piece, but the song keeps up, is never shown waiting and never
// holds back what has come.
TEST(AudioLoop, ASongThatKeepsUpAtTheEdgeOfItsDownloadIsNotWaiting) {
  Trickling t(176'400 * 11 / 10 * 150 / 1000);
  const Trickled seen = trickle(t, 10, 60);
  EXPECT_EQ(seen.waiting_share, 0.0);
  EXPECT_EQ(seen.moved, 60);
}

// A 10 s song (44.1 kHz mono, frame i holding ramp_value(3, i)) whose
// download delivers its first `secs` seconds (enough to open a WAV file),
// stalls, and then fails. Played by an engine of that format.
struct FailsMidSong {
  static constexpr const char* kReason = "network error: request or response body error: operation timed out";
  static constexpr AudioFormat kFormat{44100, 1};

  explicit FailsMidSong(double secs) : bytes(ramp_song(10, 3, kFormat.rate)) {
    buf.set_total(bytes.size());
    buf.push(std::span(bytes).first(44 + static_cast<std::size_t>(secs * kFormat.rate) * 2));
  }
  // Plays the song up to the stall, 100 ms at a time, and lets it fail
  // there.
  void play_to_the_failure(Engine& e, double secs) {
    e.tick(static_cast<int>(secs * 10) - 1);
    auto pumping = std::async(std::launch::async, [&e] { return e.device->pump(kFormat.rate / 5); });
    settle_waiting(buf);
    buf.fail(kReason);
    EXPECT_TRUE(pumping.get());
  }
  std::vector<std::uint8_t> bytes;
  StreamBuf buf;
};

enum class NextSong { None, Gapless, Crossfade, GaplessAlreadyAppended };

class ADownloadFailingMidSong : public ::testing::TestWithParam<NextSong> {};

// The song is cut short, not ended, and the status says why; a next song
// queued for a hand-over follows it at once, in the same output.
TEST_P(ADownloadFailingMidSong, CutsTheSongShortAndGoesOnToTheNextSong) {
  const NextSong next = GetParam();
  // Appended 2 s before the end, the next song waits behind the stall.
  const double arrived = next == NextSong::GaplessAlreadyAppended ? 9.0 : 2.0;
  Engine e{FailsMidSong::kFormat};
  FailsMidSong song(arrived);
  e.send(Cmd::Play{song.buf, false, std::nullopt, 1});
  if (next != NextSong::None) {
    e.send(Cmd::SetNext{buf_of(dc_song(1, 700, FailsMidSong::kFormat.rate)), next == NextSong::Crossfade});
  }
  ::testing::internal::CaptureStderr();
  song.play_to_the_failure(e, arrived);
  e.tick(1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr(std::string("audio: song cut short: ") + FailsMidSong::kReason));
  const auto s = e.status();
  EXPECT_EQ(s.cut, 1u);
  EXPECT_EQ(s.ended, 0u);
  EXPECT_EQ(s.failure, FailsMidSong::kReason);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.play_id, 1u);
  EXPECT_EQ(e.device->streams_opened(), 1u);
  if (next == NextSong::None) {
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.advanced, 0u);
    return;
  }
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.advanced, 1u);
  e.tick(1);
  EXPECT_TRUE(all_equal(e.block(0, e.blocks(0) - 1), 700));
  e.tick(10);
  EXPECT_EQ(e.status().ended, 1u) << "the next song runs to its end";
  EXPECT_EQ(e.status().cut, 1u);
}

INSTANTIATE_TEST_SUITE_P(AudioLoop, ADownloadFailingMidSong,
                         ::testing::Values(NextSong::None, NextSong::Gapless, NextSong::Crossfade,
                                           NextSong::GaplessAlreadyAppended),
                         [](const ::testing::TestParamInfo<NextSong>& p) {
                           switch (p.param) {
                             case NextSong::None:
                               return "NoNextSong";
                             case NextSong::Gapless:
                               return "Gapless";
                             case NextSong::Crossfade:
                               return "Crossfade";
                             case NextSong::GaplessAlreadyAppended:
                               return "GaplessAlreadyAppended";
                           }
                           return "";
                         });

// Frame `f` of the last tick that stream 0 rendered.
std::int16_t last_tick_frame(const Engine& e, std::size_t f) {
  const auto rec = e.device->recording(0);
  return rec[rec.size() - 4410 * 2 + f * 2];
}

// A seek back into what has arrived takes over from one that waits for
// bytes beyond it, and from a render that waits for them, while the
// download stays stalled.
TEST(AudioLoop, SeekBackTakesOverFromASeekWaitingForBytes) {
  Stalled s;
  s.e.send(Cmd::Seek{6s});
  settle_waiting(s.buf);
  s.e.send(Cmd::Seek{1s});
  EXPECT_NEAR(s.e.status().position_secs, 1.0, 1e-9);
  s.e.tick(2);
  EXPECT_NEAR(s.e.status().position_secs, 1.2, 1e-9);
  EXPECT_EQ(last_tick_frame(s.e, 0), ramp_value(3, 44100 + 4410));
  EXPECT_FALSE(s.buf.is_complete());
  s.release();
}

TEST(AudioLoop, SeekBackTakesOverFromARenderWaitingForBytes) {
  Stalled s;
  auto pumping = std::async(std::launch::async, [&s] { return s.e.device->pump(2 * 44100); });
  settle_waiting(s.buf);  // played up to the last byte that came
  s.e.send(Cmd::Seek{500ms});
  EXPECT_NEAR(s.e.status().position_secs, 0.5, 1e-9);
  EXPECT_TRUE(pumping.get());
  s.e.tick(2);
  EXPECT_NEAR(s.e.status().position_secs, 0.7, 1e-9);
  EXPECT_EQ(last_tick_frame(s.e, 0), ramp_value(3, 22050 + 4410));
  EXPECT_EQ(last_tick_frame(s.e, 4409), ramp_value(3, 22050 + 2 * 4410 - 1));
  EXPECT_FALSE(s.buf.is_complete());
  s.release();
}

// A stop frees the callback thread from a render that waits for bytes.
TEST(AudioLoop, StopEndsARenderWaitingForBytes) {
  Stalled s;
  auto pumping = std::async(std::launch::async, [&s] { return s.e.device->pump(2 * 44100); });
  settle_waiting(s.buf);
  s.e.send(Cmd::Stop{});
  EXPECT_TRUE(pumping.get());
  EXPECT_EQ(s.buf.waiting_readers(), 0u);
  s.release();
}

TEST(AudioLoop, RestoreAheadOfTheDownloadIsAnsweredAtOnce) {
  Stalled s;
  StreamBuf other;
  other.set_total(s.bytes.size());
  other.push(std::span(s.bytes).first(44 + 2 * 44100 * 4));
  s.e.send(Cmd::Play{other, false, 6s});
  EXPECT_EQ(s.e.status().plays, 2u);
  EXPECT_TRUE(s.e.status().paused);
  EXPECT_NEAR(s.e.status().position_secs, 6.0, 1e-9);
  s.e.send(Cmd::SetVolume{1.0F});
  other.push(std::span(s.bytes).subspan(44 + 2 * 44100 * 4));
  other.finish();
  s.e.send(Cmd::Resume{});
  s.e.tick(1);
  EXPECT_NEAR(s.e.status().position_secs, 6.1, 1e-9);
  EXPECT_EQ(s.e.block(1, 0)[0], ramp_value(3, 6 * 44100));
  s.release();
}

// A song whose download stalls after its first 64 bytes: too few to tell
// its format, so opening it waits for more.
struct HeadOnly {
  explicit HeadOnly(std::vector<std::uint8_t> song) : bytes(std::move(song)) {
    buf.set_total(bytes.size());
    buf.push(std::span(bytes).first(64));
  }
  void release() {
    buf.push(std::span(bytes).subspan(64));
    buf.finish();
  }
  std::vector<std::uint8_t> bytes;
  StreamBuf buf;
};

// The start of the tests of a song being opened: song 1 plays, 0.2 s in,
// and the test clock stops waiting for opens until `finish_opens`.
void play_song_one_holding_opens(Engine& e) {
  e.send(Cmd::Play{buf_of(ramp_song(10, 1)), false, std::nullopt});
  e.tick(2);
  e.clock->wait_for_opens(false);
}

// Lets the opens under way finish and the engine take them.
void finish_opens(Engine& e) {
  e.clock->wait_for_opens(true);
  e.await_opens();
}

// Whether every reader of `buf` has given up waiting within a few seconds.
bool nobody_waits_for(const StreamBuf& buf) {
  for (int i = 0; i < 1000 && buf.waiting_readers() != 0; ++i) std::this_thread::sleep_for(5ms);
  return buf.waiting_readers() == 0;
}

enum class DuringOpen { PlayAnother, Pause, Stop };

class WhileASongIsOpening : public ::testing::TestWithParam<DuringOpen> {};

// While a song's head is awaited, each command is answered in the pass right
// after it (the clock standing still: well within the 100 ms of a wait), the
// song before plays on and its position keeps moving. A newer play or a stop
// abandons the open; a pause makes the new song start paused.
TEST_P(WhileASongIsOpening, CommandsAreAnsweredAtOnceAndTheSongBeforePlaysOn) {
  Engine e;
  play_song_one_holding_opens(e);
  HeadOnly opening(ramp_song(10, 2));
  e.send(Cmd::Play{opening.buf, false, std::nullopt});
  settle_waiting(opening.buf);
  e.tick(3);
  auto s = e.status();
  EXPECT_EQ(s.plays, 1u);
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.paused);
  EXPECT_FALSE(s.waiting) << "the song before plays on";
  EXPECT_NEAR(s.position_secs, 0.5, 1e-9);
  EXPECT_EQ(e.block(0, 4)[0], ramp_value(1, 4 * 800));

  switch (GetParam()) {
    case DuringOpen::PlayAnother:
      e.clock->wait_for_opens(true);
      e.send(Cmd::Play{buf_of(ramp_song(10, 3)), false, std::nullopt});
      EXPECT_EQ(e.status().plays, 2u);
      EXPECT_NEAR(e.status().position_secs, 0.0, 1e-9);
      EXPECT_TRUE(nobody_waits_for(opening.buf)) << "the abandoned open still waits";
      e.tick(1);
      EXPECT_EQ(e.block(1, 0)[0], ramp_value(3, 0));
      break;
    case DuringOpen::Pause:
      e.send(Cmd::Pause{});
      EXPECT_TRUE(e.status().paused);
      EXPECT_TRUE(e.status().active);
      e.tick(1);
      EXPECT_TRUE(all_equal(e.block(0, 5), 0)) << "the song before is paused at once";
      break;
    case DuringOpen::Stop:
      e.send(Cmd::Stop{});
      EXPECT_FALSE(e.status().active);
      EXPECT_TRUE(nobody_waits_for(opening.buf)) << "the abandoned open still waits";
      break;
  }

  // The bytes come after all.
  opening.release();
  finish_opens(e);
  e.tick(1);
  s = e.status();
  switch (GetParam()) {
    case DuringOpen::PlayAnother:
      EXPECT_EQ(s.plays, 2u);
      EXPECT_EQ(e.device->streams_opened(), 2u);
      EXPECT_EQ(e.block(1, 1)[0], ramp_value(3, 800));
      break;
    case DuringOpen::Pause:
      EXPECT_EQ(s.plays, 2u);
      EXPECT_TRUE(s.paused);
      EXPECT_TRUE(s.active);
      EXPECT_NEAR(s.position_secs, 0.0, 1e-9);
      EXPECT_TRUE(all_equal(e.device->recording(1), 0)) << "the new song starts paused";
      e.send(Cmd::Resume{});
      e.tick(1);
      EXPECT_EQ(e.device->recording(1).back(), ramp_value(2, 799));
      break;
    case DuringOpen::Stop:
      EXPECT_EQ(s.plays, 1u);
      EXPECT_FALSE(s.active);
      EXPECT_EQ(e.device->streams_opened(), 1u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(AudioLoop, WhileASongIsOpening,
                         ::testing::Values(DuringOpen::PlayAnother, DuringOpen::Pause, DuringOpen::Stop),
                         [](const ::testing::TestParamInfo<DuringOpen>& p) {
                           switch (p.param) {
                             case DuringOpen::PlayAnother:
                               return "PlayAnother";
                             case DuringOpen::Pause:
                               return "Pause";
                             case DuringOpen::Stop:
                               return "Stop";
                           }
                           return "";
                         });

// A song the server refuses: the play is counted as failed, with the
// download's own reason, and the song before plays on.
struct Refusal {
  const char* name;
  // Bytes that came before the download failed: fewer than the head that
  // tells the format.
  std::size_t head;
  const char* reason;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class ARefusedStream : public ::testing::TestWithParam<Refusal> {};

TEST_P(ARefusedStream, CountsAFailedPlayWithItsReason) {
  const auto& c = GetParam();
  Engine e;
  play_song_one_holding_opens(e);
  const auto song = ramp_song(10, 2);
  StreamBuf refused;
  refused.push(std::span(song).first(c.head));
  ::testing::internal::CaptureStderr();
  e.send(Cmd::Play{refused, false, std::nullopt});
  if (c.head > 0) settle_waiting(refused);
  e.tick(1);
  refused.fail(c.reason);
  finish_opens(e);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("audio: decode failed: "));
  auto s = e.status();
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.failure, c.reason);
  EXPECT_EQ(s.plays, 1u);
  EXPECT_TRUE(s.active);
  e.tick(1);
  EXPECT_NEAR(e.status().position_secs, 0.4, 1e-9);
  EXPECT_EQ(e.block(0, 3)[0], ramp_value(1, 3 * 800));
  EXPECT_EQ(e.device->streams_opened(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    AudioLoop, ARefusedStream,
    ::testing::Values(Refusal{"Envelope", 0, "server error: Wrong username or password"},
                      Refusal{"NotFound", 0, "network error: HTTP status client error (404 Not Found)"},
                      Refusal{"StalledThenFailed", 40, "network error: request or response body error: operation timed out"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// A seek sent after a play belongs to the song that play opens: it is where
// that song starts; the song before is not moved.
TEST(AudioLoop, ASeekWhileTheSongIsOpeningIsWhereItStarts) {
  Engine e;
  play_song_one_holding_opens(e);
  HeadOnly opening(ramp_song(10, 2));
  e.send(Cmd::Play{opening.buf, false, std::nullopt});
  e.send(Cmd::Seek{3s});
  EXPECT_NEAR(e.status().position_secs, 0.2, 1e-9);
  e.tick(1);
  EXPECT_EQ(e.block(0, 2)[0], ramp_value(1, 1600));
  opening.release();
  finish_opens(e);
  EXPECT_EQ(e.status().plays, 2u);
  EXPECT_NEAR(e.status().position_secs, 3.0, 1e-9);
  e.tick(1);
  EXPECT_NEAR(e.status().position_secs, 3.1, 1e-9);
  EXPECT_EQ(e.block(1, 0)[0], ramp_value(2, 3 * 8000));
}

// A pause and a resume sent while a song opens: when the open fails, the
// song before sounds on, as the last word asked.
TEST(AudioLoop, PauseAndResumeDuringAFailedOpenLeaveTheSongBeforePlaying) {
  Engine e;
  play_song_one_holding_opens(e);
  StreamBuf refused;
  e.send(Cmd::Play{refused, false, std::nullopt});
  e.send(Cmd::Pause{});
  EXPECT_TRUE(e.status().paused);
  e.send(Cmd::Resume{});
  refused.fail("server error: gone");
  finish_opens(e);
  e.tick(1);
  EXPECT_EQ(e.status().failed, 1u);
  EXPECT_EQ(e.status().plays, 1u);
  EXPECT_FALSE(e.status().paused);
  EXPECT_NEAR(e.status().position_secs, 0.3, 1e-9);
}

// The songs stream `index` sounded, in order, by the tags of their ramps.
std::vector<int> heard(const Engine& e, std::size_t index) {
  std::vector<int> tags;
  for (std::int16_t v : e.device->recording(index)) {
    if (v == 0) continue;
    const int tag = static_cast<int>(std::lround(v / 1000.0));
    if (tags.empty() || tags.back() != tag) tags.push_back(tag);
  }
  return tags;
}

// `playAdvanced` counts the hand-overs since the play held was taken: a new
// play starts it again at 0 and a play that fails leaves it alone, while
// `advanced` counts on.
TEST(AudioLoop, PlayAdvancedCountsTheHandOversOfThePlayHeld) {
  Engine e;
  const auto counts = [&e] {
    const auto s = e.status();
    return std::vector<std::uint64_t>{s.play_id, s.play_advanced, s.advanced};
  };
  using Counts = std::vector<std::uint64_t>;
  e.send(Cmd::Play{buf_of(ramp_song(1, 1)), false, std::nullopt, 1});
  e.send(Cmd::SetNext{buf_of(ramp_song(1, 2)), false, 1});
  EXPECT_EQ(counts(), (Counts{1, 0, 0}));
  e.tick(11);
  EXPECT_EQ(counts(), (Counts{1, 1, 1}));
  e.send(Cmd::SetNext{buf_of(ramp_song(5, 3)), false, 1});
  e.tick(10);
  EXPECT_EQ(counts(), (Counts{1, 2, 2}));

  StreamBuf refused;
  refused.fail("server error: refused");
  ::testing::internal::CaptureStderr();
  e.send(Cmd::Play{refused, false, std::nullopt, 2});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.status().failed_play_id, 2u);
  EXPECT_EQ(counts(), (Counts{1, 2, 2}));

  e.send(Cmd::Play{buf_of(ramp_song(1, 4)), false, std::nullopt, 3});
  EXPECT_EQ(counts(), (Counts{3, 0, 2}));
  e.send(Cmd::SetNext{buf_of(ramp_song(1, 5)), false, 3});
  e.tick(11);
  EXPECT_EQ(counts(), (Counts{3, 1, 3}));
  EXPECT_EQ(heard(e, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(heard(e, 1), (std::vector<int>{4, 5}));
}

// A next song names the play it follows (0: whatever plays). One for the
// play that sounds, sent while a newer play opens, stays with the song that
// sounds: it follows that song should the new play fail, and not the new
// song once that is taken. One that reaches the engine after a newer play
// was taken came too late and is dropped.
struct NextFor {
  const char* name;
  std::uint64_t for_play;
  bool during_open;
  bool taken;
  // What the song before sounded, and then the new song's output.
  std::vector<int> before;
  std::vector<int> after;
  friend void PrintTo(const NextFor& n, std::ostream* os) { *os << n.name; }
};

class ANextSongForAPlay : public ::testing::TestWithParam<NextFor> {};

TEST_P(ANextSongForAPlay, FollowsOnlyWhileThatPlayIsHeld) {
  const auto& c = GetParam();
  Engine e;
  e.send(Cmd::Play{buf_of(ramp_song(1.5, 1)), false, std::nullopt, 1});
  e.tick(2);
  e.clock->wait_for_opens(false);
  // The server sends nothing of the new song until it sends all of it, or
  // refuses it.
  const auto song = ramp_song(1, 4);
  StreamBuf opening;
  ::testing::internal::CaptureStderr();
  e.send(Cmd::Play{opening, false, std::nullopt, 2});
  if (c.during_open) e.send(Cmd::SetNext{buf_of(ramp_song(1, 2)), false, c.for_play});
  if (c.taken) {
    opening.push(song);
    opening.finish();
  } else {
    opening.fail("server error: refused");
  }
  finish_opens(e);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.status().play_id, c.taken ? 2u : 1u);
  if (!c.during_open) e.send(Cmd::SetNext{buf_of(ramp_song(1, 2)), false, c.for_play});
  e.tick(40);
  EXPECT_EQ(heard(e, 0), c.before);
  EXPECT_EQ(heard(e, 1), c.after);
  EXPECT_FALSE(e.status().active);
}

INSTANTIATE_TEST_SUITE_P(
    AudioLoop, ANextSongForAPlay,
    ::testing::Values(NextFor{"ForTheSongSoundingWhileANewPlayIsTaken", 1, true, true, {1}, {4}},
                      NextFor{"ForTheSongSoundingWhileANewPlayFails", 1, true, false, {1, 2}, {}},
                      NextFor{"ForWhateverPlaysWhileANewPlayIsTaken", 0, true, true, {1}, {4, 2}},
                      NextFor{"ForTheSongBeforeAfterANewPlayWasTaken", 1, false, true, {1}, {4}},
                      NextFor{"ForTheNewPlayAfterItWasTaken", 2, false, true, {1}, {4, 2}}),
    [](const ::testing::TestParamInfo<NextFor>& p) { return std::string(p.param.name); });

// After a song was cut short, the engine waits for the head of the next song
// and says so; the next song follows once its head is there.
TEST(AudioLoop, AfterACutTheEngineWaitsForTheNextSongsHead) {
  Engine e{FailsMidSong::kFormat};
  FailsMidSong song(2.0);
  HeadOnly next(dc_song(1, 700, FailsMidSong::kFormat.rate));
  e.send(Cmd::Play{song.buf, false, std::nullopt, 1});
  e.send(Cmd::SetNext{next.buf, false});
  ::testing::internal::CaptureStderr();
  song.play_to_the_failure(e, 2.0);
  e.clock->wait_for_opens(false);
  e.tick(3);
  auto s = e.status();
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.paused);
  EXPECT_TRUE(s.waiting);
  // told at once, so that the waiting is the next song's
  EXPECT_EQ(s.cut, 1u);
  EXPECT_EQ(s.advanced, 1u);
  EXPECT_EQ(s.play_advanced, 1u);
  e.tick(2);
  EXPECT_EQ(e.status().cut, 1u);
  EXPECT_EQ(e.status().advanced, 1u);
  next.release();
  finish_opens(e);
  s = e.status();
  EXPECT_EQ(s.cut, 1u);
  EXPECT_EQ(s.advanced, 1u);
  EXPECT_FALSE(s.waiting);
  EXPECT_EQ(s.ended, 0u);
  e.tick(1);
  EXPECT_TRUE(all_equal(e.block(0, e.blocks(0) - 1), 700));
  ::testing::internal::GetCapturedStderr();
}

// A next song that cannot be opened after a cut was told with its hand-over
// ends there, once: the cut is not told again.
TEST(AudioLoop, AfterACutANextSongThatCannotBeOpenedEndsThere) {
  Engine e{FailsMidSong::kFormat};
  FailsMidSong song(2.0);
  HeadOnly next(std::vector<std::uint8_t>(4096, 0x5a));
  e.send(Cmd::Play{song.buf, false, std::nullopt, 1});
  e.send(Cmd::SetNext{next.buf, false});
  ::testing::internal::CaptureStderr();
  song.play_to_the_failure(e, 2.0);
  e.clock->wait_for_opens(false);
  e.tick(3);
  EXPECT_EQ(e.status().cut, 1u);
  EXPECT_TRUE(e.status().waiting);
  next.release();
  finish_opens(e);
  e.tick(2);
  const auto s = e.status();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.cut, 1u);
  EXPECT_EQ(s.advanced, 1u);
  EXPECT_EQ(s.ended, 1u);
  ::testing::internal::GetCapturedStderr();
}

// The next song is opened ahead while the one before plays on: commands are
// answered while its head is awaited, and it still follows once it is open.
class OpeningTheNextSong : public ::testing::TestWithParam<bool> {};

TEST_P(OpeningTheNextSong, HoldsNothingAndItStillFollows) {
  const bool fade = GetParam();
  Engine e;
  e.send(Cmd::Play{buf_of(ramp_song(4, 1)), false, std::nullopt});
  e.clock->wait_for_opens(false);
  HeadOnly next(ramp_song(4, 2));
  e.send(Cmd::SetNext{next.buf, fade});
  e.tick(29);  // 2.9 s: 1.1 s left, the open of the next song has begun
  settle_waiting(next.buf);
  e.send(Cmd::Pause{});
  EXPECT_TRUE(e.status().paused);
  e.send(Cmd::Resume{});
  e.tick(2);
  EXPECT_NEAR(e.status().position_secs, 3.1, 1e-9);
  EXPECT_EQ(e.block(0, 30)[0], ramp_value(1, 30 * 800));
  EXPECT_EQ(e.status().advanced, 0u);
  next.release();
  finish_opens(e);
  e.tick(10);
  const auto s = e.status();
  EXPECT_EQ(s.advanced, 1u);
  EXPECT_EQ(s.ended, 0u);
  EXPECT_TRUE(s.active);
  if (fade) {
    EXPECT_EQ(e.device->streams_opened(), 2u);
  } else {
    EXPECT_EQ(e.device->streams_opened(), 1u);
    // Straight on from the last sample of the song before.
    const auto rec = e.device->recording(0);
    const std::size_t a_end = 4 * 8000;
    ASSERT_GT(rec.size(), a_end + 10);
    EXPECT_EQ(rec[a_end - 1], ramp_value(1, 4 * 8000 - 1));
    EXPECT_EQ(rec[a_end], ramp_value(2, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(AudioLoop, OpeningTheNextSong, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Crossfade" : "Gapless"; });

TEST(AudioLoop, EndsWhenTheLastSenderIsGone) {
  auto device = MemoryDevice::create({8000, 1}, MemoryDevice::Pace::Real);
  {
    auto player = spawn_engine(device, steady_engine_clock());
    player.send(Cmd::Play{buf_of(dc_song(5, 100)), false, std::nullopt});
    for (int i = 0; i < 200 && device->streams_open() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(device->streams_open(), 1u);
  }
  for (int i = 0; i < 200 && device->streams_open() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(device->streams_open(), 0u);
}

}  // namespace
}  // namespace vt
