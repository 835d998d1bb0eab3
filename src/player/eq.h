#pragma once
// The ten-band equaliser: its shared setting and one filter section.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace vt {

inline constexpr std::size_t kEqBands = 10;
using EqGains = std::array<float, kEqBands>;

// Centre frequencies of the bands, in Hz.
inline constexpr std::array<float, kEqBands> kEqCentres = {31,   62,   125,  250,  500,
                                                          1000, 2000, 4000, 8000, 16000};

// The setting every playing Tap reads. The writer stores the gains, then the
// flag, then bumps the version; a Tap reads the version, the flag, the gains,
// so a change racing with a rebuild is picked up at the next frame.
struct EqShared {
  // Publishes a new setting.
  void set(const EqGains& new_gains, bool on);
  EqGains gains_copy() const;

  mutable std::mutex gains_lock;
  EqGains gains{};
  std::atomic<std::uint64_t> eq_version{0};
  std::atomic<bool> enabled{false};
};

// The ten gains of an eq_set call: the first ten values, each limited to
// -12..+12 dB; bands without a value are flat, extra values are ignored.
EqGains eq_gains_from(const std::vector<float>& values);

// One peaking section (RBJ cookbook, Q = 1), Direct Form I, in 32-bit floats
// on the 16-bit sample scale.
struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // The ten sections of one bank for these gains at sampling rate `fs`.
  static std::array<Biquad, kEqBands> coefficients(const EqGains& gains, float fs);

  float process(float x) {
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace vt
