// The per-sample cost of the Tap (equaliser on and off) and of one spectrum
// request. Goals: Tap with the equaliser on at most 40 ns a sample; the
// spectrum at 96 bands at most 100 us.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "decode/byte_decoder.h"
#include "player/eq.h"
#include "player/spectrum.h"
#include "player/tap.h"
#include "player/tap_source.h"

namespace {

// 10 s of stereo noise-like PCM as a WAV file.
std::vector<std::uint8_t> wav(std::size_t frames) {
  // Writes a 44-byte header followed by 16-bit stereo samples.
  std::vector<std::uint8_t> out;
  // Appends the low n bytes of v, lowest first, as WAV requires: put(44100, 4) writes 44 AC 00 00
  // in hex.
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // Byte by byte: GCC 12 warns wrongly about a four-byte insert here.
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
  };
  // Two channels of two bytes make 4 bytes a frame, so 441000 frames give 1764000 bytes.
  const auto len = static_cast<std::uint32_t>(frames * 4);
  tag("RIFF");
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36, plus the samples.
  put(36 + len, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  // From here the fmt fields in order: PCM, two channels, sample rate, bytes per second, bytes per
  // frame and bits per sample.
  put(1, 2);
  put(2, 2);
  put(44100, 4);
  put(44100 * 4, 4);
  put(4, 2);
  put(16, 2);
  tag("data");
  put(len, 4);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < frames * 2; ++i) {
    // Unsigned overflow wraps, which this generator relies on. The fixed seed gives the same
    // samples on every run.
    x = x * 1664525u + 1013904223u;
    // Keeps 14 bits, so samples lie between 0 and 16383, below half of full scale.
    put((x >> 16) & 0x3FFF, 2);
  }
  return out;
}

// A decoder can be read only once, so each iteration builds a new one and a new Tap with the timer
// stopped. The ring and the equaliser settings are shared by all iterations.
void run_tap(benchmark::State& state, bool eq_on) {
  const vt::StreamBuf buf = vt::StreamBuf::complete(wav(441000));
  auto ring = std::make_shared<vt::VizRing>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto eq = std::make_shared<vt::EqShared>();
  // The gains are the same in both cases; only the flag differs between the on and off benchmarks.
  eq->set({3, -2, 4, 0, 1, -6, 2, 5, -3, 6}, eq_on);
  std::int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto res = vt::ByteDecoder::new_stream(buf);
    vt::Tap tap(std::move(res.decoder), ring, alive, eq);
    state.ResumeTiming();
    std::int64_t sum = 0;
    while (auto s = tap.next()) {
      sum += *s;
      ++samples;
    }
    benchmark::DoNotOptimize(sum);
  }
  // One pass is 882000 samples, counted per channel. The goal of 40 ns a sample equals 25 million
  // items a second, but the figure includes decoding, which BM_DecoderOnly measures by itself.
  state.SetItemsProcessed(samples);
}

void BM_TapEqOn(benchmark::State& state) { run_tap(state, true); }

// Through the output's source interface, as the callback thread calls it.
void BM_TapSourceEqOn(benchmark::State& state) {
  const vt::StreamBuf buf = vt::StreamBuf::complete(wav(441000));
  auto ring = std::make_shared<vt::VizRing>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto eq = std::make_shared<vt::EqShared>();
  // The same gains as in run_tap, so the difference from BM_TapEqOn is the cost of the source
  // interface.
  eq->set({3, -2, 4, 0, 1, -6, 2, 5, -3, 6}, true);
  std::int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto res = vt::ByteDecoder::new_stream(buf);
    auto src = vt::make_tap_source(std::move(res.decoder), ring, alive, eq);
    state.ResumeTiming();
    std::int64_t sum = 0;
    while (auto s = src->next()) {
      sum += *s;
      ++samples;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_TapSourceEqOn)->Unit(benchmark::kMillisecond);
void BM_TapEqOff(benchmark::State& state) { run_tap(state, false); }

// The decoder alone, to separate its share from the Tap's.
void BM_DecoderOnly(benchmark::State& state) {
  const vt::StreamBuf buf = vt::StreamBuf::complete(wav(441000));
  std::int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto res = vt::ByteDecoder::new_stream(buf);
    state.ResumeTiming();
    std::int64_t sum = 0;
    while (auto s = res.decoder->next()) {
      sum += *s;
      ++samples;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(samples);
}

// The ring is filled once with 4096 samples of a sine and not changed afterwards, so every request
// works on the same data. The band count comes from Arg, 72 or 96.
void BM_Spectrum(benchmark::State& state) {
  vt::VizRing ring;
  std::vector<float> v;
  for (int j = 0; j < 4096; ++j) v.push_back(std::sin(0.05F * static_cast<float>(j)));
  ring.push_batch(v);
  for (auto _ : state) benchmark::DoNotOptimize(vt::spectrum_bytes(ring, static_cast<std::uint64_t>(state.range(0))));
}

void BM_VizBytes(benchmark::State& state) {
  vt::VizRing ring;
  std::vector<float> v;
  for (int j = 0; j < 4096; ++j) v.push_back(std::sin(0.05F * static_cast<float>(j)));
  ring.push_batch(v);
  for (auto _ : state) benchmark::DoNotOptimize(vt::viz_bytes(ring));
}

BENCHMARK(BM_TapEqOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapEqOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spectrum)->Arg(72)->Arg(96)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VizBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
