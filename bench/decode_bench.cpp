// Decoding speed of ByteDecoder per format, next to FFmpeg's own command-line
// decoder on the same file in the same run (counter "ffmpeg_ratio" = our
// time / ffmpeg's; the goal is at most 1.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decode/byte_decoder.h"
#include "decode/stream_buf.h"

namespace {

// The lambda initialises a static, so the script runs once per process however many benchmarks ask
// for the directory. If the script fails, the path is still returned and only a line on stderr
// tells of it.
const std::string& fixtures() {
  static const std::string dir = [] {
    std::string d = std::string(VT_BINARY_DIR) + "/bench-fixtures-60";
    std::string cmd = std::string("sh '") + VT_SOURCE_DIR + "/src/decode/tests/make_fixtures.sh' '" + d + "' 60";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "making the fixtures failed\n");
    return d;
  }();
  return dir;
}

// Reads the whole file into memory so that disk access stays out of the timed loop. A file that
// can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ffmpeg's own decode loop time for the file (its -benchmark real time, so
// process start-up is not counted), best of three.
double ffmpeg_seconds(const std::string& path) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    // ffmpeg prints its timing on stderr, so 2>&1 is needed to bring it into the pipe that popen
    // reads.
    std::string cmd = "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i '" + path +
                      "' -f s16le -y /dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      // The offset of 6 skips "rtime=", and atof stops at the unit: "rtime=0.045s" gives 0.045.
      const char* r = std::strstr(line, "rtime=");
      if (r != nullptr) best = std::min(best, std::atof(r + 6));
    }
    pclose(p);
  }
  return best;
}

void BM_Decode(benchmark::State& state, const char* name) {
  const std::string path = fixtures() + "/" + name;
  const auto bytes = load(path);
  const vt::StreamBuf buf = vt::StreamBuf::complete(bytes);
  std::int64_t samples = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto res = vt::ByteDecoder::new_stream(buf);
    if (!res) {
      state.SkipWithError(res.error.c_str());
      return;
    }
    std::int64_t sum = 0;
    while (auto s = res.decoder->next()) {
      sum += *s;
      ++samples;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Seconds per pass over the file, including opening the stream: 2 s over 40 iterations gives
  // 0.05, and against 0.04 for ffmpeg the ratio is 1.25.
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                      static_cast<double>(state.iterations());
  state.SetItemsProcessed(samples);
  // The library may call this function several times while it settles on an iteration count. The
  // static map keeps ffmpeg's three runs to one set per file.
  static std::map<std::string, double> ff;
  if (!ff.count(name)) ff[name] = ffmpeg_seconds(path);
  state.counters["ffmpeg_ms"] = ff[name] * 1000;
  state.counters["ffmpeg_ratio"] = ours / ff[name];
}

BENCHMARK_CAPTURE(BM_Decode, wav, "source.wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, flac, "audio.flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, mp3, "gapless.mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, m4a, "aac.m4a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, adts, "aac.aac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, ogg, "vorbis.ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, ima_adpcm, "ima.wav")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
