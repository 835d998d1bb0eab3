#pragma once
// What the visualiser commands read from the ring: the waveform as it is and
// its spectrum in log-spaced bands, both as little-endian 32-bit floats.
#include <cstdint>
#include <utility>
#include <vector>

#include "player/viz_ring.h"

namespace vt {

inline constexpr std::size_t kFftSize = 2048;

// Every ring value, oldest first, 4 bytes each.
std::vector<std::uint8_t> viz_bytes(const VizRing& ring);

// The newest 2048 ring values under a Hann window, transformed, in `bands`
// bands (clamped to 8..256), each 0..1 (0 dB full scale = 1, -60 dB = 0).
std::vector<std::uint8_t> spectrum_bytes(const VizRing& ring, std::uint64_t bands);

// The transform bins [first, second) that band `t` of `n` reads.
std::pair<std::uint32_t, std::uint32_t> band_bins(std::uint32_t t, std::uint32_t n);

}  // namespace vt
