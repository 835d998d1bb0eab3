// Real sound through a private PulseAudio daemon with a null sink, recorded
// from its monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <cstdlib>

#include "decode/byte_decoder.h"
#include "decode/tests/test_audio.h"
#include "player/audio_loop.h"
#include "player/output.h"
#include "player/tests/pulse_daemon.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using testpulse::MonitorRecorder;
using testpulse::PulseDaemon;

std::vector<std::uint8_t> sox(const PulseDaemon& d, const std::string& name, const std::string& args) {
  const auto path = (d.dir() / name).string();
  const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + path + "' " + args;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return testaudio::read_file(path);
}

std::vector<std::int16_t> decoded(const std::vector<std::uint8_t>& bytes) {
  auto r = ByteDecoder::new_stream(StreamBuf::complete(bytes));
  EXPECT_TRUE(r) << r.error;
  return r ? testaudio::drain(*r.decoder) : std::vector<std::int16_t>{};
}

Status wait_for(const PlayerHandle& player, const std::function<bool(const Status&)>& done,
                std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  Status s = player.get_status();
  while (!done(s) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    s = player.get_status();
  }
  return s;
}

std::size_t first_nonzero(const std::vector<std::int16_t>& v, std::size_t from = 0) {
  for (std::size_t i = from; i < v.size(); ++i) {
    if (v[i] != 0) return i & ~std::size_t{1};  // start of its frame
  }
  return v.size();
}

TEST(PulseOutput, WithoutAServerPlayReportsNoOutputDevice) {
  PulseDaemon unused_dir;  // only for a folder with no socket in it
  setenv("PULSE_SERVER", ("unix:" + (unused_dir.dir() / "nobody-here").string()).c_str(), 1);
  std::string error;
  EXPECT_EQ(pulse_output()->open_stream(error), nullptr);
  EXPECT_FALSE(error.empty());
  auto player = PlayerHandle::spawn();
  ::testing::internal::CaptureStderr();
  player.send(Cmd::Play{StreamBuf::complete(testaudio::wav_bytes(std::vector<std::int16_t>(2000, 5), 2, 44100)),
                        false, std::nullopt});
  auto s = wait_for(player, [](const Status& st) { return st.paused && !st.active; }, 2s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio: no output device: " + error + "\n");
  EXPECT_EQ(s.plays, 0u);
  EXPECT_FALSE(s.active);
}

TEST(PulseOutput, GaplessSongsAreTheExactConcatenationOfTheirSamples) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  const auto a = sox(daemon, "a.flac", "synth 1.5 sine 440 sine 660 gain -6");
  const auto b = sox(daemon, "b.wav", "synth 1.0 square 300 square 450 gain -12");
  auto expected = decoded(a);
  const auto b_pcm = decoded(b);
  ASSERT_EQ(expected.size(), 66150u * 2);
  expected.insert(expected.end(), b_pcm.begin(), b_pcm.end());

  MonitorRecorder recorder(daemon);
  auto player = PlayerHandle::spawn();
  player.send(Cmd::Play{StreamBuf::complete(a), false, std::nullopt});
  player.send(Cmd::SetNext{StreamBuf::complete(b), false});
  auto s = wait_for(player, [](const Status& st) { return st.ended == 1; });
  EXPECT_EQ(s.advanced, 1u);
  EXPECT_EQ(s.plays, 1u);
  auto capture = recorder.stop();

  // Frames where both channels are silent are dropped on both sides, so that
  // an underrun of a loaded machine (the server plays silence and then goes
  // on) does not count; every sample of the songs must come out unchanged
  // and in order.
  auto audible = [](const std::vector<std::int16_t>& v) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
      if (v[i] != 0 || v[i + 1] != 0) {
        out.push_back(v[i]);
        out.push_back(v[i + 1]);
      }
    }
    return out;
  };
  const auto heard = audible(capture);
  const auto wanted = audible(expected);
  ASSERT_GE(heard.size(), wanted.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (heard[i] != wanted[i]) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(PulseOutput, CrossfadeOverlapsForAboutOnePointTwoSeconds) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  std::vector<std::int16_t> a(44100 * 3 * 2, 8000);
  std::vector<std::int16_t> b(44100 * 3 * 2, 16000);
  MonitorRecorder recorder(daemon);
  auto player = PlayerHandle::spawn();
  player.send(Cmd::Play{StreamBuf::complete(testaudio::wav_bytes(a, 2, 44100)), false, std::nullopt});
  player.send(Cmd::SetNext{StreamBuf::complete(testaudio::wav_bytes(b, 2, 44100)), true});
  auto s = wait_for(player, [](const Status& st) { return st.advanced == 1 && st.position_secs > 1.5; });
  EXPECT_EQ(s.advanced, 1u);
  auto capture = recorder.stop();

  // Left channel only; the level rises from 8000 to 16000 in steps.
  // Silence from an underrun of a loaded machine is not part of the fade.
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i < capture.size(); i += 2) {
    if (capture[i] != 0) left.push_back(capture[i]);
  }
  const auto start = std::find(left.begin(), left.end(), 8000);
  ASSERT_NE(start, left.end());
  const auto fade_begins = std::find_if(start, left.end(), [](std::int16_t v) { return v != 8000; });
  const auto fade_ends = std::find(fade_begins, left.end(), 16000);
  ASSERT_NE(fade_ends, left.end());
  const double secs = static_cast<double>(fade_ends - fade_begins) / 44100.0;
  EXPECT_GT(secs, 0.6);
  EXPECT_LT(secs, 1.6);
  // Halfway through, the two songs are heard in about equal parts.
  const auto mid = *(fade_begins + (fade_ends - fade_begins) / 2);
  EXPECT_NEAR(mid, 12000, 2000);
  // Old (1 - t) plus new t: about between the two levels throughout (each
  // stream applies a step when it next renders, so on a loaded machine the
  // two can be a step or more apart), rising overall. The exact proportions
  // are checked on the in-memory device.
  const auto [lowest, highest] = std::minmax_element(fade_begins, fade_ends);
  EXPECT_GE(*lowest, 8000 - 3000);
  // Near the end the old stream can still be one of its twelve steps behind.
  EXPECT_LE(*highest, 16000 + 8000 / 12 + 50);
  const double mean = std::accumulate(fade_begins, fade_ends, 0.0) / static_cast<double>(fade_ends - fade_begins);
  EXPECT_NEAR(mean, 12000, 1500);
  const auto quarter = *(fade_begins + (fade_ends - fade_begins) / 4);
  const auto three_quarters = *(fade_begins + 3 * (fade_ends - fade_begins) / 4);
  EXPECT_LT(quarter, three_quarters);
}

// Frame f of the probe song: the left channel counts frames (mod 30000),
// the right one holds 10000.
std::int16_t probe_left(std::size_t f) { return static_cast<std::int16_t>(1000 + f % 30000); }

TEST(PulseOutput, PauseSeekAndVolumeShowInTheOutput) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ok());
  std::vector<std::int16_t> pcm(44100 * 6 * 2);
  for (std::size_t f = 0; f < pcm.size() / 2; ++f) {
    pcm[2 * f] = probe_left(f);
    pcm[2 * f + 1] = 10000;
  }
  MonitorRecorder recorder(daemon);
  auto player = PlayerHandle::spawn();
  player.send(Cmd::Play{StreamBuf::complete(testaudio::wav_bytes(pcm, 2, 44100)), false, std::nullopt});
  wait_for(player, [](const Status& st) { return st.position_secs >= 0.3; });
  player.send(Cmd::Pause{});
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(player.get_status().paused);
  player.send(Cmd::Resume{});
  std::this_thread::sleep_for(400ms);
  player.send(Cmd::Seek{4s});
  auto s = wait_for(player, [](const Status& st) { return st.position_secs >= 4.0; }, 2s);
  EXPECT_LT(s.position_secs, 4.2);
  std::this_thread::sleep_for(400ms);
  player.send(Cmd::SetVolume{0.5F});
  std::this_thread::sleep_for(400ms);
  player.send(Cmd::Stop{});
  std::this_thread::sleep_for(200ms);
  auto capture = recorder.stop();

  const std::size_t begin = first_nonzero(capture) / 2;
  std::size_t frames = capture.size() / 2;
  while (frames > begin && capture[2 * frames - 1] == 0 && capture[2 * frames - 2] == 0) --frames;
  auto L = [&](std::size_t f) { return capture[2 * f]; };
  auto R = [&](std::size_t f) { return capture[2 * f + 1]; };
  // The pause: a run of silence, after which the song goes on where it was.
  std::size_t run_start = 0;
  std::size_t run_len = 0;
  for (std::size_t f = begin, len = 0; f < frames; ++f) {
    len = (L(f) == 0 && R(f) == 0) ? len + 1 : 0;
    if (len > run_len) {
      run_len = len;
      run_start = f + 1 - len;
    }
  }
  EXPECT_GT(run_len, 44100 * 30 / 100) << "sound from frame " << begin << " to " << frames;
  EXPECT_LT(run_len, 44100 * 150 / 100);
  ASSERT_GT(run_start, begin);
  EXPECT_EQ(L(run_start + run_len), L(run_start - 1) + 1) << "pause holds its place";
  // The seek: the left channel jumps to frame 176,400 and counts on (short
  // underrun silences of a loaded machine are stepped over).
  std::size_t prev = run_start + run_len;
  std::size_t jump = prev + 1;
  for (; jump < frames; ++jump) {
    if (L(jump) == 0 && R(jump) == 0) continue;
    if (L(jump) != L(prev) + 1 && L(prev) != 30999) break;
    prev = jump;
  }
  ASSERT_LT(jump + 100, frames);
  EXPECT_EQ(L(jump), probe_left(176400));
  for (std::size_t i = 0, f = jump; i < 100 && f < frames; ++f) {
    if (L(f) == 0 && R(f) == 0) continue;
    EXPECT_EQ(L(f), probe_left(176400 + i));
    ++i;
  }
  // The volume: the right channel drops from 10000 to exactly half.
  std::size_t halved = 0;
  for (std::size_t f = jump; f < frames; ++f) {
    if (R(f) == 5000) ++halved;
    EXPECT_TRUE(R(f) == 10000 || R(f) == 5000 || R(f) == 0) << f << " " << R(f);
  }
  EXPECT_GT(halved, 44100 / 4);
}

}  // namespace
}  // namespace vt
