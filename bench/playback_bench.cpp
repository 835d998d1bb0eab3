// Playback scenarios through a private PulseAudio daemon, beside mpv on the
// same daemon:
//   1. player_play -> first sample handed to the device, from the track
//      cache and streaming from a loopback server;
//   2. CPU while playing a 44.1 kHz FLAC with the equaliser on and the
//      spectrum read 60 times a second (goal: <= 1 % of a core, <= mpv);
//   3. resident memory while playing (goal: <= 60 MB).
// Build with -DVANTORIN_BENCHMARKS=ON, Release, no sanitizers.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/desktop_test_app.h"
#include "commands/player.h"
#include "core/app_state.h"
#include "decode/stream_buf.h"
#include "navidrome/client.h"
#include "net/tests/support/test_server.h"
#include "player/audio_loop.h"
#include "player/tests/pulse_daemon.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// User plus system time of the whole process, so the work of all its threads counts, including the
// engine's and the visualiser poller's.
double cpu_secs_self() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Gives the user and system time of another process in seconds, read from its /proc stat line. The
// result is 0 when the process is gone, so it must be called while the process still exists.
double cpu_secs_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);  // one line
  // The second field is the program name in brackets, which may itself hold spaces or brackets.
  // Splitting after the last ')' is what keeps the later field numbers right.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  // The text now starts at field 3. Fields 14 and 15 are user and system time in clock ticks: at
  // 100 ticks a second, 200 + 50 ticks make 2.5 s.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory in kB. The line reads like "VmRSS:   51200 kB"; substr drops the label, and stol
// skips the blanks and stops at the unit. The -1 for a missing line or process never wins in the
// callers' std::max.
long rss_kb(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorts its own copy and takes the middle element, index 4 of 9. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits until the engine has handed samples to the device: the tap feeds
// the visualiser ring from inside the device's first write.
double ms_until_first_sample(const vt::PlayerHandle& player, Clock::time_point t0) {
  // Polling every 100 us sets the resolution of the result. The callers spawn a new player for
  // each run, because a ring that already holds samples would end the wait at once. A result of -1
  // means nothing arrived within 10 s.
  while (player.viz_bytes().empty()) {
    if (Clock::now() - t0 > 10s) return -1;
    std::this_thread::sleep_for(100us);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  // Declared first and so destroyed last: the daemon outlives the player state, the server and the
  // app declared below it.
  vt::testpulse::PulseDaemon daemon;
  if (!daemon.ok()) {
    std::fprintf(stderr, "no private PulseAudio daemon\n");
    return 1;
  }
  const fs::path dir = daemon.dir();
  const fs::path flac = dir / "song.flac";
  const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + flac.string() + "' synth 30 pinknoise gain -12";
  if (std::system(make.c_str()) != 0) return 1;
  const auto bytes = read_all(flac);
  std::printf("test song: 30 s stereo 44.1 kHz FLAC, %zu bytes\n", bytes.size());

  // 1a. From the cache.
  vt::testing::DesktopTestApp app(dir / "cache");
  auto state = std::make_shared<vt::AppState>();
  app.manage(state);
  fs::create_directories(dir / "cache" / "tracks");
  // The file name in the tracks directory is the song id, which is how the id "cached" is found on
  // disk later.
  fs::copy_file(flac, dir / "cache" / "tracks" / "cached");
  std::vector<double> cached_ms;
  std::vector<double> streamed_ms;
  // Every request gets the same FLAC whatever its path or id, so any made-up song id can be
  // streamed.
  vt::testing::TestServer server([&](const vt::testing::TestRequest&) {
    return vt::testing::TestReply::bytes(std::string(bytes.begin(), bytes.end()), "audio/flac");
  });
  state->current_client.set(vt::NavidromeClient(server.url(), "u", "p"));
  for (int i = 0; i < 9; ++i) {
    state->player = vt::PlayerHandle::spawn();
    // Gives the new engine time to start, so that its start-up isn't counted in the latency.
    std::this_thread::sleep_for(150ms);
    auto t0 = Clock::now();
    vt::player_play(app, *state, "cached", false, std::nullopt);
    cached_ms.push_back(ms_until_first_sample(state->player, t0));
    state->player = vt::PlayerHandle::spawn();
    std::this_thread::sleep_for(150ms);
    t0 = Clock::now();
    // A new id for each run, "fresh0" to "fresh8", so that none can be answered from a track an
    // earlier run left in the cache.
    vt::player_play(app, *state, "fresh" + std::to_string(i), false, std::nullopt);
    streamed_ms.push_back(ms_until_first_sample(state->player, t0));
  }
  state->player = vt::PlayerHandle{};
  std::this_thread::sleep_for(300ms);
  std::printf("player_play -> first sample handed to the device (median of 9):\n");
  std::printf("  from the track cache:        %.2f ms\n", median(cached_ms));
  std::printf("  streaming from loopback:     %.2f ms\n", median(streamed_ms));

  // mpv to the same daemon: from start to the first sample reaching the
  // sink, compared with ours through one monitor recording.
  {
    // One recording spans both players, which puts their onsets on the same timeline.
    vt::testpulse::MonitorRecorder rec(daemon);
    auto player = vt::PlayerHandle::spawn();
    std::this_thread::sleep_for(100ms);
    const auto t_ours = Clock::now();
    player.send(vt::Cmd::Play{vt::StreamBuf::complete(bytes), false, std::nullopt});
    const double ours_handoff = ms_until_first_sample(player, t_ours);
    std::this_thread::sleep_for(700ms);
    player.send(vt::Cmd::Stop{});
    // This pause leaves a silent stretch between the two players, which the onset search below
    // needs to tell them apart.
    std::this_thread::sleep_for(1500ms);
    const auto t_mpv = Clock::now();
    const pid_t mpv = vt::testpulse::spawn_process(
        {"mpv", "--no-config", "--no-video", "--ao=pulse", "--length=1", flac.string()}, daemon.env(),
        (dir / "mpv.out").string(), (dir / "mpv.err").string());
    std::this_thread::sleep_for(2500ms);
    vt::testpulse::stop_process(mpv);
    auto capture = rec.stop();
    std::vector<std::size_t> onsets;
    bool loud = false;
    std::size_t quiet_run = 0;
    // The capture is interleaved stereo, so i / 2 is the frame number. An onset is the first
    // non-zero frame after silence. A silence counts only once it lasts 4410 frames, 0.1 s at 44.1
    // kHz, so shorter gaps inside the music don't start a new onset.
    for (std::size_t i = 0; i + 1 < capture.size(); i += 2) {
      const bool sound = capture[i] != 0 || capture[i + 1] != 0;
      if (sound && !loud) onsets.push_back(i / 2);
      quiet_run = sound ? 0 : quiet_run + 1;
      loud = sound || (loud && quiet_run < 4410);
    }
    if (onsets.size() >= 2) {
      // Frames divided by 44.1 give milliseconds. The gap between onsets is the gap between starts
      // plus mpv's delay minus ours, so subtracting the wall gap leaves the difference: 105840
      // frames are 2400 ms, and with 2300 ms between the starts mpv took 100 ms longer.
      const double gap_audio = static_cast<double>(onsets[1] - onsets[0]) / 44.1;
      const double gap_wall = std::chrono::duration<double, std::milli>(t_mpv - t_ours).count();
      std::printf("  start to sound at the sink, mpv minus vantorin (same daemon, from a file): %+.1f ms\n",
                  gap_audio - gap_wall);
      std::printf("  (vantorin hand-off in that run: %.2f ms)\n", ours_handoff);
    } else {
      std::printf("  mpv comparison: could not find both onsets (%zu)\n", onsets.size());
    }
  }

  // 2 and 3. CPU and memory while playing with the equaliser and spectrum.
  {
    auto player = vt::PlayerHandle::spawn();
    player.set_eq({6, 3, 0, -2, -4, -2, 0, 3, 6, 9}, true);
    player.send(vt::Cmd::Play{vt::StreamBuf::complete(bytes), false, std::nullopt});
    // Skips the start of playback so that only steady playing is measured. With the 10 s window
    // after it, this stays within the 30 s song.
    std::this_thread::sleep_for(1s);
    std::atomic<bool> stop{false};
    std::thread viz([&] {
      auto next = Clock::now();
      while (!stop.load()) {
        (void)player.spectrum_bytes(96);
        (void)player.viz_bytes();
        // Each deadline is counted from the previous one, not from now, so the time spent in the
        // two calls doesn't lower the rate of 60 a second.
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
      }
    });
    const double cpu0 = cpu_secs_self();
    const auto w0 = Clock::now();
    long rss_peak = 0;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(500ms);
      rss_peak = std::max(rss_peak, rss_kb());
    }
    const double cpu = cpu_secs_self() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    // The flag must be set before the join, or the thread would never leave its loop. The join
    // comes before the player goes out of scope, since the thread holds a reference to it.
    stop.store(true);
    viz.join();
    player.send(vt::Cmd::Stop{});
    std::printf("while playing (EQ on, spectrum + waveform 60/s), 10 s:\n");
    std::printf("  CPU: %.2f %% of one core\n", 100.0 * cpu / wall);
    std::printf("  RSS: %.1f MB (peak sampled)\n", static_cast<double>(rss_peak) / 1024.0);
  }
  {
    const pid_t mpv = vt::testpulse::spawn_process(
        {"mpv", "--no-config", "--no-video", "--ao=pulse", "--af=equalizer=f=1000:t=q:w=1:g=3", flac.string()},
        daemon.env(), (dir / "mpv2.out").string(), (dir / "mpv2.err").string());
    std::this_thread::sleep_for(1s);
    const double c0 = cpu_secs_of(mpv);
    const auto w0 = Clock::now();
    long rss_peak = 0;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(500ms);
      rss_peak = std::max(rss_peak, rss_kb(std::to_string(mpv)));
    }
    // Has to be read before stop_process, because the /proc entry disappears with the process.
    const double cpu = cpu_secs_of(mpv) - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    vt::testpulse::stop_process(mpv);
    std::printf("mpv playing the same FLAC (one EQ band, no visualiser), 10 s:\n");
    std::printf("  CPU: %.2f %% of one core\n", 100.0 * cpu / wall);
    std::printf("  RSS: %.1f MB\n", static_cast<double>(rss_peak) / 1024.0);
  }
  return 0;
}
