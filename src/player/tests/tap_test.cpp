/*
 * Plays WAV data built in memory, and one AAC fixture, through a Tap and compares the samples that
 * come out, and the mono values left in the ring, with results worked out separately. The ring,
 * the alive flag and the equaliser setting are shared between each test and its Tap, so a test can
 * change them while samples are being pulled. Reading to the end matters in several tests, because
 * that is when a partly filled batch reaches the ring. Expected equaliser output comes from
 * running the same Biquad sections by hand, and the sections are also checked by their frequency
 * response.
 */
#include "player/tap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "decode/tests/test_audio.h"

namespace vt {
namespace {

using testaudio::wav_bytes;

std::unique_ptr<ByteDecoder> decoder_for(const std::vector<std::int16_t>& pcm, std::uint16_t ch,
                                         std::uint32_t rate = 44100) {
  auto res = ByteDecoder::new_stream(StreamBuf::complete(wav_bytes(pcm, ch, rate)));
  // A failed open is recorded with the decoder's error, but the helper still returns, since EXPECT
  // does not leave the function.
  EXPECT_TRUE(res) << res.error;
  // The move is spelled out because a member of a local is not moved implicitly, and a unique_ptr
  // cannot be copied.
  return std::move(res.decoder);
}

struct Rig {
  std::shared_ptr<VizRing> ring = std::make_shared<VizRing>();
  AliveFlag alive = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<EqShared> eq = std::make_shared<EqShared>();

  Tap tap(const std::vector<std::int16_t>& pcm, std::uint16_t ch, std::uint32_t rate = 44100) {
    return Tap(decoder_for(pcm, ch, rate), ring, alive, eq);
  }
  // Copies the ring oldest first while holding its lock, as at_locked requires; the snapshot can
  // then be compared after more samples are pulled.
  std::vector<float> ring_values() const {
    std::lock_guard g(ring->lock);
    std::vector<float> out;
    for (std::size_t i = 0; i < ring->size_locked(); ++i) out.push_back(ring->at_locked(i));
    return out;
  }
};

// Covers the whole 16-bit range, and the fixed seed gives the same samples on each run.
std::vector<std::int16_t> noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<std::int16_t> v(n);
  for (auto& s : v) s = static_cast<std::int16_t>(d(rng));
  return v;
}

std::vector<std::int16_t> drain(Tap& tap) {
  // The loop tests whether a sample is present, not its value, so a sample of 0 does not end it.
  std::vector<std::int16_t> out;
  while (auto s = tap.next()) out.push_back(*s);
  return out;
}

TEST(Tap, EqualiserOffIsBitExact) {
  Rig rig;
  // Strong gains with the switch off: if the filters ran at all, the output would differ from the
  // noise.
  rig.eq->set({12, -12, 12, -12, 12, -12, 12, -12, 12, -12}, false);
  const auto pcm = noise(20000);
  auto tap = rig.tap(pcm, 2);
  EXPECT_EQ(drain(tap), pcm);
}

TEST(Tap, MonoValues) {
  {
    Rig rig;
    auto tap = rig.tap(std::vector<std::int16_t>(1024, 16384), 2);  // 512 stereo frames
    drain(tap);
    auto ring = rig.ring_values();
    ASSERT_EQ(ring.size(), 512u);
    // A stereo frame becomes the mean of its two samples: (16384 + 16384) / 65536 = 0.5.
    EXPECT_EQ(ring.front(), 0.5F);
  }
  {
    Rig rig;
    auto tap = rig.tap(std::vector<std::int16_t>(10, -32768), 1);
    drain(tap);  // the end flushes a partial batch
    auto ring = rig.ring_values();
    ASSERT_EQ(ring.size(), 10u);
    EXPECT_EQ(ring.back(), -1.0F);
  }
}

TEST(Tap, RingKeepsTheNewest4096InBatches) {
  Rig rig;
  std::vector<std::int16_t> pcm(5000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i + 1);
  auto tap = rig.tap(pcm, 1);
  // After 4608 samples the ring has dropped its oldest 4608 - 4096 = 512 values. Samples count
  // from 1, so the front is 513.
  for (int i = 0; i < 4608; ++i) ASSERT_TRUE(tap.next());
  auto ring = rig.ring_values();
  ASSERT_EQ(ring.size(), 4096u);
  EXPECT_EQ(ring.front(), 513.0F / 32768.0F);  // frames 513 .. 4608, oldest first
  EXPECT_EQ(ring.back(), 4608.0F / 32768.0F);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(tap.next());
  EXPECT_EQ(rig.ring_values().back(), 4608.0F / 32768.0F);  // waiting in the batch
  // A replaced song stops feeding the ring; what the ring holds stays.
  rig.alive->store(false);
  // 92 samples remain (5000 - 4908). Neither they nor the 300 waiting in the batch may reach the
  // ring, not even through the flush at the end.
  drain(tap);
  auto after = rig.ring_values();
  EXPECT_EQ(after, ring);
}

TEST(Tap, EndFlushesThePartialBatch) {
  Rig rig;
  std::vector<std::int16_t> pcm(700, 3);
  // The last sample differs from the rest, so finding it at the back proves that the tail arrived
  // and not just 700 values.
  pcm.back() = 32767;
  auto tap = rig.tap(pcm, 1);
  drain(tap);
  auto ring = rig.ring_values();
  ASSERT_EQ(ring.size(), 700u);
  EXPECT_EQ(ring.back(), 32767.0F / 32768.0F);
}

// What the equaliser should produce, filter by filter, for a stereo signal
// whose setting switches from `first` to `second` at frame `switch_frame`.
std::vector<std::int16_t> reference(const std::vector<std::int16_t>& pcm, const EqGains& first,
                                    const EqGains& second, std::size_t switch_frame) {
  // One bank for each channel, because a filter remembers earlier samples and must not mix left
  // with right.
  std::array<std::array<Biquad, kEqBands>, 2> banks{Biquad::coefficients(first, 44100.0F),
                                                    Biquad::coefficients(first, 44100.0F)};
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // Samples are interleaved, so frame 101 starts at index 202. Both banks are replaced there,
    // and the new filters start without the old ones' history.
    if (i == switch_frame * 2) {
      banks = {Biquad::coefficients(second, 44100.0F), Biquad::coefficients(second, 44100.0F)};
    }
    float x = pcm[i];
    for (auto& q : banks[i % 2]) x = q.process(x);
    // Only the final value is clamped; between filters it stays a float and may exceed the sample
    // range. The cast then truncates toward zero.
    out.push_back(static_cast<std::int16_t>(std::clamp(x, -32768.0F, 32767.0F)));
  }
  return out;
}

TEST(Tap, SettingChangedMidFrameAppliesFromTheNextFrame) {
  Rig rig;
  const EqGains first{6, 3, 0, -3, 0, 0, 2, 4, 6, 12};
  const EqGains second{-12, 12, -12, 12, -12, 12, -12, 12, -12, 12};
  rig.eq->set(first, true);
  const auto pcm = noise(4000, 11);
  auto tap = rig.tap(pcm, 2);
  std::vector<std::int16_t> out;
  // 201 samples are 100 whole frames plus the left half of frame 100. Its right half, index 201,
  // must still use the first setting, so the reference switches at frame 101.
  for (int i = 0; i < 201; ++i) out.push_back(*tap.next());  // ends on a left sample
  rig.eq->set(second, true);
  auto rest = drain(tap);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, reference(pcm, first, second, 101));
}

TEST(Tap, EqualiserOnClampsToTheSampleRange) {
  Rig rig;
  rig.eq->set({12, 12, 12, 12, 12, 12, 12, 12, 12, 12}, true);
  std::vector<std::int16_t> pcm;
  // The input already swings between both limits, so any gain pushes a value out of range.
  // Converting such a float to int16 without clamping would be undefined.
  for (int i = 0; i < 4000; ++i) pcm.push_back(i % 2 ? 32767 : -32768);
  auto tap = rig.tap(pcm, 1);
  auto out = drain(tap);
  const EqGains all12{12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
  auto bank = Biquad::coefficients(all12, 44100.0F);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    float x = pcm[i];
    for (auto& q : bank) x = q.process(x);
    ASSERT_EQ(out[i], static_cast<std::int16_t>(std::clamp(x, -32768.0F, 32767.0F))) << i;
  }
}

// Magnitude response in dB of one section at frequency f.
double response_db(const Biquad& q, double f, double fs) {
  // This is z^-1 on the unit circle. The denominator starts with 1.0 because the section's
  // coefficients are already divided by a0.
  const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / fs);
  const auto z2 = z1 * z1;
  const auto h = (double(q.b0) + double(q.b1) * z1 + double(q.b2) * z2) /
                 (1.0 + double(q.a1) * z1 + double(q.a2) * z2);
  return 20 * std::log10(std::abs(h));
}

TEST(Biquad, PeaksAtTheBandCentreWithinNyquist) {
  EqGains g{};
  g.fill(12);
  const auto b44 = Biquad::coefficients(g, 44100.0F);
  for (std::size_t i = 0; i < kEqBands; ++i) {
    EXPECT_NEAR(response_db(b44[i], kEqCentres[i], 44100), 12.0, 0.05) << i;
  }
  const auto b22 = Biquad::coefficients(g, 22050.0F);
  // At low rates the top band is expected to peak at 0.49 of the rate, just under Nyquist: 0.49 *
  // 22050 = 10804.5, and 0.49 * 8000 = 3920 below.
  EXPECT_NEAR(response_db(b22[9], 10804.5, 22050), 12.0, 0.05);
  const auto b8 = Biquad::coefficients(g, 8000.0F);
  // At 8000 Hz bands 7, 8 and 9 all end up at that same limit, so with equal gains their
  // coefficients must match exactly.
  for (std::size_t i : {7u, 8u}) {
    EXPECT_EQ(b8[i].b0, b8[9].b0);
    EXPECT_EQ(b8[i].a2, b8[9].a2);
  }
  EXPECT_NEAR(response_db(b8[9], 3920, 8000), 12.0, 0.05);
  // 0 dB is flat.
  const auto flat = Biquad::coefficients(EqGains{}, 44100.0F);
  for (const auto& q : flat) {
    EXPECT_NEAR(response_db(q, 1000, 44100), 0.0, 1e-4);
    EXPECT_NEAR(response_db(q, 15000, 44100), 0.0, 1e-4);
  }
}

TEST(Tap, LowRatesAreDesignedAs8000) {
  Rig rig;
  rig.eq->set({0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, true);
  const auto pcm = noise(2000, 3);
  auto tap = rig.tap(pcm, 1, 6000);
  auto out = drain(tap);
  // The stream runs at 6000 Hz, yet the expected filters are computed for 8000 Hz.
  auto bank = Biquad::coefficients({0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, 8000.0F);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    float x = pcm[i];
    for (auto& q : bank) x = q.process(x);
    ASSERT_EQ(out[i], static_cast<std::int16_t>(std::clamp(x, -32768.0F, 32767.0F))) << i;
  }
}

TEST(Tap, ChannelCountChangeIsTakenAtTheEndOfTheFrame) {
  const auto bytes = testaudio::fixture("mono_stereo.aac");
  // Where the decoder switches from one channel to two.
  std::vector<std::int16_t> samples;
  // Zero doubles as "not found yet", which works because the stream is checked to begin in mono;
  // the assertion after the loop catches a fixture that never switches.
  std::size_t first_stereo = 0;
  {
    auto dec = ByteDecoder::new_stream(StreamBuf::complete(bytes));
    ASSERT_TRUE(dec) << dec.error;
    ASSERT_EQ(dec.decoder->channels(), 1);
    while (auto s = dec.decoder->next()) {
      // The channel count is read after next(), so it belongs to the sample just returned, whose
      // index is the size before it is appended.
      if (first_stereo == 0 && dec.decoder->channels() == 2) first_stereo = samples.size();
      samples.push_back(*s);
    }
  }
  ASSERT_GT(first_stereo, 0u);
  Rig rig;
  Tap tap(ByteDecoder::new_stream(StreamBuf::complete(bytes)).decoder, rig.ring, rig.alive, rig.eq);
  EXPECT_EQ(drain(tap), samples);
  // Frames: every mono sample, then the first stereo sample alone (the frame
  // in progress when the change was seen), then pairs.
  const std::size_t frames = first_stereo + 1 + (samples.size() - first_stereo - 1) / 2;
  const auto ring = rig.ring_values();
  ASSERT_EQ(ring.size(), std::min<std::size_t>(frames, 4096));
  // Older frames may have fallen out of the ring, so stream positions shift down by this many. The
  // next assertion ensures that the lone sample and the one before it are still held.
  const std::size_t skipped = frames - ring.size();
  ASSERT_GE(first_stereo, skipped + 1);
  const std::size_t at = first_stereo - skipped;  // ring index of the lone sample
  EXPECT_EQ(ring[at - 1], static_cast<float>(samples[first_stereo - 1]) / 32768.0F);
  EXPECT_EQ(ring[at], static_cast<float>(samples[first_stereo]) / 32768.0F);
  EXPECT_EQ(ring[at + 1],
            static_cast<float>(samples[first_stereo + 1] + samples[first_stereo + 2]) / 65536.0F);
}

}  // namespace
}  // namespace vt
