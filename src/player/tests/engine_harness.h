#pragma once
// Drives the audio thread deterministically: an in-memory device whose
// streams render only when pumped, and a manual clock that moves the
// thread's 100 ms waits and fade timing. One `tick` = 100 ms of audio
// rendered by every open stream, then 100 ms of clock and the pass after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/stream_buf.h"
#include "decode/tests/test_audio.h"
#include "player/audio_loop.h"
#include "player/engine_clock.h"
#include "player/output_memory.h"

namespace vt::testengine {

using namespace std::chrono_literals;

// A song of `secs` seconds whose frame i holds value(i) on every channel.
template <typename Fn>
std::vector<std::uint8_t> song(double secs, std::uint32_t rate, std::uint16_t channels, Fn value) {
  const auto frames = static_cast<std::size_t>(secs * rate + 0.5);
  std::vector<std::int16_t> pcm(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) pcm[f * channels + c] = value(f);
  }
  return testaudio::wav_bytes(pcm, channels, rate);
}

inline std::vector<std::uint8_t> dc_song(double secs, std::int16_t level, std::uint32_t rate = 8000) {
  return song(secs, rate, 1, [level](std::size_t) { return level; });
}

// Frame i of song `tag` (1..30): never 0, and tells song and frame apart.
inline std::int16_t ramp_value(int tag, std::size_t frame) {
  return static_cast<std::int16_t>(tag * 1000 + static_cast<int>(frame % 997) - 498);
}

inline std::vector<std::uint8_t> ramp_song(double secs, int tag, std::uint32_t rate = 8000) {
  return song(secs, rate, 1, [tag](std::size_t f) { return ramp_value(tag, f); });
}

inline StreamBuf buf_of(std::vector<std::uint8_t> bytes) { return StreamBuf::complete(std::move(bytes)); }

struct Engine {
  explicit Engine(AudioFormat format = {8000, 1})
      : device(MemoryDevice::create(format)),
        clock(std::make_shared<ManualClock>()),
        player(spawn_engine(device, clock)) {
    EXPECT_TRUE(clock->advance(100ms));  // the first pass
  }

  void send(Cmd cmd) {
    clock->note_sent();
    player.send(std::move(cmd));
    EXPECT_TRUE(clock->settle());
  }

  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(device->pump(device->format().rate / 10));
      EXPECT_TRUE(clock->advance(100ms));
    }
  }

  Status status() const { return player.get_status(); }

  // Waits, the clock standing still, until the songs being opened are
  // ready and taken.
  void await_opens() { EXPECT_TRUE(clock->advance(0ms)); }

  // The samples that stream `index` rendered during its `block`-th tick
  // (from 0), i.e. 100 ms worth.
  std::vector<std::int16_t> block(std::size_t index, std::size_t block_no) const {
    const auto rec = device->recording(index);
    const std::size_t n = device->format().rate / 10 * device->format().channels;
    if (rec.size() < (block_no + 1) * n) return {};
    return {rec.begin() + static_cast<std::ptrdiff_t>(block_no * n),
            rec.begin() + static_cast<std::ptrdiff_t>((block_no + 1) * n)};
  }
  std::size_t blocks(std::size_t index) const {
    return device->recording(index).size() / (device->format().rate / 10 * device->format().channels);
  }

  std::shared_ptr<MemoryDevice> device;
  std::shared_ptr<ManualClock> clock;
  PlayerHandle player;
};

}  // namespace vt::testengine
