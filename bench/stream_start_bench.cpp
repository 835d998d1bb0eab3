// player_play -> first sample handed to the device while the song arrives at
// network speed: each format served by the test server's paced body at
// 96 KiB/s, with a Content-Length and without one (chunked), beside the same
// song from a full-speed loopback server and from the track cache. Plays
// through the engine to a private PulseAudio daemon's null sink.
// Build with -DVANTORIN_BENCHMARKS=ON, Release, no sanitizers.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/desktop_test_app.h"
#include "commands/player.h"
#include "core/app_state.h"
#include "navidrome/client.h"
#include "paced_body.h"
#include "player/audio_loop.h"
#include "player/tests/pulse_daemon.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSlowKib = 96;

struct Format {
  const char* label;
  const char* file;
  const char* encode;  // shell command: %s = source WAV, %o = output
};

// One 20 s WAV encoded into each format.
const std::vector<Format> kFormats = {
    {"MP3 CBR 192k, ID3v1 only", "song.mp3", "lame --quiet -t -b 192 --id3v1-only --tt Bench %s %o"},
    {"Ogg Vorbis q5", "song.ogg", "oggenc --quiet -q 5 -o %o %s"},
    {"FLAC", "song.flac", "flac --silent --force -o %o %s"},
    {"AAC in M4A, index at the front", "front.m4a",
     "ffmpeg -nostdin -v error -y -i %s -c:a aac -b:a 192k -movflags +faststart %o"},
    {"AAC in M4A, index at the end", "end.m4a", "ffmpeg -nostdin -v error -y -i %s -c:a aac -b:a 192k %o"},
    {"ADTS AAC", "song.aac", "ffmpeg -nostdin -v error -y -i %s -c:a aac -b:a 192k -f adts %o"},
    {"WAV", "song.wav", "cp %s %o"},
};

std::string fill(std::string cmd, const fs::path& src, const fs::path& out) {
  for (auto [key, value] : {std::pair{"%s", src.string()}, std::pair{"%o", out.string()}}) {
    const auto at = cmd.find(key);
    if (at != std::string::npos) cmd.replace(at, 2, "'" + value + "'");
  }
  return cmd;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The tap feeds the visualiser ring from inside the device's first write.
double ms_until_first_sample(const vt::PlayerHandle& player, Clock::time_point t0) {
  while (player.viz_bytes().empty()) {
    if (Clock::now() - t0 > 30s) return -1;
    std::this_thread::sleep_for(100us);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Serves /rest/stream?id=f<format index>x<serial>-<mode> from `dir`; mode is
// "fast", "slow" (96 KiB/s with Content-Length) or "chunked" (96 KiB/s, no
// length). The serial only keeps every run out of the track cache.
class BenchServer {
 public:
  explicit BenchServer(fs::path dir) : dir_(std::move(dir)) {
    // Every slow download runs to its end after its run is over; enough
    // workers keep them from queueing the next request.
    http_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    http_.Get("/rest/stream(?:\\.view)?", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.get_param_value("id");
      const std::size_t index = std::stoul(id.substr(1));
      const std::string mode = id.substr(id.rfind('-') + 1);
      vt::testserver::BodyPacing pacing;
      if (mode != "fast") pacing.throttle_kib = kSlowKib;
      pacing.chunked = mode == "chunked";
      const fs::path path = dir_ / kFormats.at(index).file;
      vt::testserver::send_file_body(res, path, 0, fs::file_size(path), "audio/octet-stream", pacing);
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~BenchServer() {
    http_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  fs::path dir_;
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

int main() {
  // VT_BENCH_RUNS=1 gives a quick look; the median of 5 is the figure.
  const char* runs_env = std::getenv("VT_BENCH_RUNS");
  const int kRuns = runs_env != nullptr ? std::max(1, std::atoi(runs_env)) : 5;
  vt::testpulse::PulseDaemon daemon;
  if (!daemon.ok()) {
    std::fprintf(stderr, "no private PulseAudio daemon\n");
    return 1;
  }
  const fs::path dir = daemon.dir() / "media";
  fs::create_directories(dir);
  const fs::path wav = dir / "source.wav";
  const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav.string() +
                           "' synth 20 sine 200-2000 sine 3000-300 gain -3";
  if (std::system(make.c_str()) != 0) return 1;
  for (const auto& f : kFormats) {
    const fs::path out = dir / f.file;
    const std::string cmd = fill(f.encode, wav, out);
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "encoding failed: %s\n", cmd.c_str());
      return 1;
    }
  }

  BenchServer server(dir);
  vt::testing::DesktopTestApp app(daemon.dir() / "cache");
  auto state = std::make_shared<vt::AppState>();
  app.manage(state);
  state->current_client.set(vt::NavidromeClient(server.url(), "u", "p"));
  const fs::path tracks = daemon.dir() / "cache" / "tracks";
  fs::create_directories(tracks);

  int serial = 0;
  auto time_play = [&](const std::string& song_id) {
    state->player = vt::PlayerHandle::spawn();
    std::this_thread::sleep_for(150ms);
    const auto t0 = Clock::now();
    vt::player_play(app, *state, song_id, false, std::nullopt);
    const double ms = ms_until_first_sample(state->player, t0);
    state->player = vt::PlayerHandle{};
    std::this_thread::sleep_for(100ms);
    return ms;
  };
  // A song id the cache has never seen, so that every run downloads.
  auto fresh_id = [&](std::size_t format, const char* mode) {
    return "f" + std::to_string(format) + "x" + std::to_string(serial++) + "-" + mode;
  };

  std::printf("player_play -> first sample handed to the device, median of %d (ms)\n", kRuns);
  std::printf("%-34s %10s %10s %10s %10s\n", "format", "96K+len", "96K chunk", "loopback", "cache");
  for (std::size_t fi = 0; fi < kFormats.size(); ++fi) {
    const Format& f = kFormats[fi];
    std::vector<double> slow, chunked, fast, cached;
    for (int i = 0; i < kRuns; ++i) {
      slow.push_back(time_play(fresh_id(fi, "slow")));
      chunked.push_back(time_play(fresh_id(fi, "chunked")));
      fast.push_back(time_play(fresh_id(fi, "fast")));
      const std::string cached_id = "cached" + std::to_string(serial++);
      fs::copy_file(dir / f.file, tracks / cached_id);
      cached.push_back(time_play(cached_id));
    }
    std::printf("%-34s %10.1f %10.1f %10.1f %10.1f\n", f.label, median(slow), median(chunked), median(fast),
                median(cached));
    std::fflush(stdout);
  }
  return 0;
}
