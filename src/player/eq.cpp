/*
 * Publishes an equaliser setting for other threads, makes gains from a list of any length, and
 * turns gains into filter coefficients. A bank comes with zeroed filter history, so swapping one
 * in forgets the samples before it.
 */
#include "player/eq.h"

#include <algorithm>
#include <cmath>

namespace vt {

void EqShared::set(const EqGains& new_gains, bool on) {
  {
    std::lock_guard guard(gains_lock);
    gains = new_gains;
  }
  enabled.store(on);
  eq_version.fetch_add(1);
}

EqGains EqShared::gains_copy() const {
  std::lock_guard guard(gains_lock);
  return gains;
}

EqGains eq_gains_from(const std::vector<float>& values) {
  EqGains out{};
  for (std::size_t i = 0; i < kEqBands && i < values.size(); ++i) {
    const float v = values[i];
    // A value that is not a number leaves its band flat.
    out[i] = std::isnan(v) ? 0.0F : std::clamp(v, -12.0F, 12.0F);
  }
  return out;
}

std::array<Biquad, kEqBands> Biquad::coefficients(const EqGains& gains, float fs) {
  std::array<Biquad, kEqBands> bank{};
  for (std::size_t i = 0; i < kEqBands; ++i) {
    const float ratio = kEqCentres[i] / fs;
    // The divisor is 40 because the gain counts twice at the centre: +12 dB gives a = 1.995 and a
    // peak of a * a = 3.98, while 0 dB gives a = 1 and leaves the sound unchanged.
    const float a = std::pow(10.0F, gains[i] / 40.0F);
    // Bands at or above Nyquist are pulled just below it.
    const float w0 = 6.2831855F * std::min(ratio, 0.49F);
    const float alpha = std::sin(w0) * 0.5F;
    const float c = std::cos(w0);
    const float a0 = 1.0F + alpha / a;
    Biquad& q = bank[i];
    q.b0 = (1.0F + alpha * a) / a0;
    q.b1 = -2.0F * c / a0;
    q.b2 = (1.0F - alpha * a) / a0;
    q.a1 = -2.0F * c / a0;
    q.a2 = (1.0F - alpha / a) / a0;
  }
  return bank;
}

}  // namespace vt
