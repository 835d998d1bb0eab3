/*
 * Turns the visualiser ring into bytes for display, either as raw samples or as band levels. For
 * levels, the newest samples are copied out under the ring's lock, windowed, transformed in place
 * by a plan shared between calls, and reduced to the loudest bin per band on a decibel scale. Both
 * results are little-endian whatever the host's byte order.
 */
#include "player/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vt {

namespace {

void append_le(std::vector<std::uint8_t>& out, float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The one 2048-point forward plan, in place. FFTW's planner is not
// thread-safe, so it is made once under call_once; executing a plan on other
// buffers (fftwf_execute_dft) is.
fftwf_plan the_plan() {
  static std::once_flag once;
  static fftwf_plan plan = nullptr;
  std::call_once(once, [] {
    auto* scratch = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kFftSize));
    // Planned in place, so each run must also pass one array as input and output; scratch can be
    // freed because runs name their own buffer.
    plan = fftwf_plan_dft_1d(static_cast<int>(kFftSize), scratch, scratch, FFTW_FORWARD,
                             FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftwf_free(scratch);
  });
  return plan;
}

// The Hann window over one transform, made once.
const std::array<float, kFftSize>& hann() {
  static const std::array<float, kFftSize> window = [] {
    std::array<float, kFftSize> w{};
    for (std::size_t j = 0; j < kFftSize; ++j) {
      w[j] = 0.5F - 0.5F * std::cos(static_cast<float>(j) * 6.2831855F * (1.0F / 2048.0F));
    }
    return w;
  }();
  return window;
}

}  // namespace

std::vector<std::uint8_t> viz_bytes(const VizRing& ring) {
  std::lock_guard guard(ring.lock);
  const std::size_t n = ring.size_locked();
  std::vector<std::uint8_t> out(n * 4);
  if (n == 0) return out;
  if constexpr (std::endian::native == std::endian::little) {
    // The ring's two runs, copied as they are.
    const std::size_t first = std::min(n, VizRing::kCapacity - ring.head);
    std::memcpy(out.data(), ring.values.data() + ring.head, first * 4);
    if (first < n) std::memcpy(out.data() + first * 4, ring.values.data(), (n - first) * 4);
  } else {
    out.clear();
    for (std::size_t i = 0; i < n; ++i) append_le(out, ring.at_locked(i));
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> band_bins(std::uint32_t t, std::uint32_t n) {
  auto edge = [n](std::uint32_t i) {
    // Edges run from 2 at i = 0 to 1024 at i = n, so bins 0 and 1 are not read. With n = 8, band 0
    // is [2, 4) and band 7 is [469, 1024).
    const float e = 2.0F * std::pow(2.0F, 9.0F * (static_cast<float>(i) / static_cast<float>(n)));
    return static_cast<std::uint32_t>(e);
  };
  const std::uint32_t lo = edge(t);
  std::uint32_t hi = edge(t + 1);
  // With many bands, neighbouring edges truncate to the same bin; for n = 256, bands 0 and 1 both
  // become [2, 3) instead of empty.
  if (hi < lo + 1) hi = lo + 1;
  if (hi > kFftSize / 2) hi = kFftSize / 2;
  return {lo, hi};
}

std::vector<std::uint8_t> spectrum_bytes(const VizRing& ring, std::uint64_t bands) {
  const fftwf_plan plan = the_plan();
  // Aligned at least as well as fftwf_malloc's buffer the plan was made on.
  alignas(64) fftwf_complex frame[kFftSize];
  std::memset(frame, 0, sizeof frame);
  const auto& window = hann();
  {
    std::lock_guard guard(ring.lock);
    const std::size_t n = ring.size_locked();
    const std::size_t m = std::min(n, kFftSize);
    // Right-aligned: 500 samples fill slots 1548 to 2047 and the zeros stay in front.
    for (std::size_t j = kFftSize - m, i = n - m; j < kFftSize; ++j, ++i) {
      frame[j][0] = window[j] * ring.at_locked(i);
    }
  }
  fftwf_execute_dft(plan, frame, frame);

  // Clamped while still 64 bits wide, so a huge request cannot wrap to a small one.
  const auto n = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bands, 8, 256));
  std::vector<std::uint8_t> out;
  out.reserve(n * 4);
  for (std::uint32_t t = 0; t < n; ++t) {
    const auto [lo, hi] = band_bins(t, n);
    float level = -80.0F;
    if (lo < hi) {
      float peak = 0.0F;
      for (std::uint32_t k = lo; k < hi; ++k) {
        const float mag = std::sqrt(frame[k][0] * frame[k][0] + frame[k][1] * frame[k][1]) / 512.0F;
        if (mag > peak) peak = mag;  // a NaN never compares greater
      }
      // A peak of 1 gives 60 and ends as 1, 0.001 ends near 0; the tiny offset keeps log10 finite,
      // so silence lands at -80 and clamps to 0.
      level = 20.0F * std::log10(peak + 0.0000001F) + 60.0F;
    }
    append_le(out, std::clamp(level / 60.0F, 0.0F, 1.0F));
  }
  return out;
}

}  // namespace vt
