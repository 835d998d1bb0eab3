#include "player/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace vt {
namespace {

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | bytes[i * 4 + static_cast<std::size_t>(b)];
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

std::unique_ptr<VizRing> sine_ring(double cycles_per_2048, std::size_t n) {
  auto ring = std::make_unique<VizRing>();
  std::vector<float> v;
  for (std::size_t j = 0; j < n; ++j) {
    v.push_back(static_cast<float>(std::sin(2 * M_PI * cycles_per_2048 * double(j) / 2048.0)));
  }
  ring->push_batch(v);
  return ring;
}

TEST(VizBytes, RingAsLittleEndianFloatsOldestFirst) {
  VizRing ring;
  EXPECT_TRUE(viz_bytes(ring).empty());
  std::vector<float> batch(5000);
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<float>(i) / 8192.0F;
  ring.push_batch(batch);
  auto bytes = viz_bytes(ring);
  ASSERT_EQ(bytes.size(), 16384u);
  auto v = floats(bytes);
  EXPECT_EQ(v.front(), 904.0F / 8192.0F);
  EXPECT_EQ(v.back(), 4999.0F / 8192.0F);
  EXPECT_EQ(bytes[4 * 4095 + 3], 0x3F);  // 0.61 = 0x3F1C...: high byte last
}

TEST(Spectrum, BandCountIsClamped) {
  VizRing empty;
  for (auto [ask, want] : {std::pair<std::uint64_t, std::size_t>{0, 8}, {3, 8}, {72, 72}, {96, 96},
                           {1000, 256}}) {
    auto v = floats(spectrum_bytes(empty, ask));
    ASSERT_EQ(v.size(), want);
    for (float x : v) EXPECT_EQ(x, 0.0F);  // -80 dB everywhere
  }
}

TEST(Spectrum, SeventyTwoBandBinTable) {
  for (std::uint32_t t = 0; t <= 4; ++t) EXPECT_EQ(band_bins(t, 72), std::make_pair(2u, 3u)) << t;
  for (std::uint32_t t = 5; t <= 7; ++t) EXPECT_EQ(band_bins(t, 72), std::make_pair(3u, 4u)) << t;
  EXPECT_EQ(band_bins(36, 72), std::make_pair(45u, 49u));
  EXPECT_EQ(band_bins(71, 72), std::make_pair(939u, 1024u));
  // Bands cover bins 2 .. 1023 without a hole.
  for (std::uint32_t t = 1; t < 72; ++t) EXPECT_LE(band_bins(t, 72).first, band_bins(t - 1, 72).second);
}

TEST(Spectrum, FullScaleSineReadsOne) {
  // Three cycles per frame: bin 3, which bands 5 to 7 read; bands 0 to 4 see
  // only the neighbouring bin 2, half as strong under the Hann window.
  auto v = floats(spectrum_bytes(*sine_ring(3, 4096), 72));
  for (std::size_t t = 5; t <= 7; ++t) EXPECT_NEAR(v[t], 1.0F, 1e-3) << t;
  for (std::size_t t = 0; t <= 4; ++t) EXPECT_NEAR(v[t], 0.8997F, 2e-3) << t;
  // A higher bin: 100 falls in one band of 96, which then reads 1.0.
  auto w = floats(spectrum_bytes(*sine_ring(100, 2048), 96));
  for (std::uint32_t t = 0; t < 96; ++t) {
    auto [lo, hi] = band_bins(t, 96);
    if (lo <= 100 && 100 < hi) {
      EXPECT_NEAR(w[t], 1.0F, 1e-3);
    }
    if (hi <= 90 || lo >= 110) {
      EXPECT_LT(w[t], 0.2F) << t;
    }
  }
}

TEST(Spectrum, ShortRingIsPaddedBeforeTheValues) {
  // 1000 values fill positions 1048..2047, under the falling half of the
  // window only: a frame that keeps its ring is quieter than a full one.
  auto full = floats(spectrum_bytes(*sine_ring(100, 2048), 96));
  auto part = floats(spectrum_bytes(*sine_ring(100, 1000), 96));
  float full_peak = 0, part_peak = 0;
  for (std::size_t t = 0; t < 96; ++t) full_peak = std::max(full_peak, full[t]);
  for (std::size_t t = 0; t < 96; ++t) part_peak = std::max(part_peak, part[t]);
  EXPECT_GT(part_peak, 0.8F);
  EXPECT_LT(part_peak, full_peak);
}

TEST(Spectrum, PlanIsSafeFromManyThreadsAtOnce) {
  const auto ring = sine_ring(3, 4096);
  const auto want = spectrum_bytes(*ring, 72);
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint8_t>> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = spectrum_bytes(*ring, 72); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace vt
