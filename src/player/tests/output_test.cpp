#include "player/output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <future>
#include <numbers>
#include <thread>

#include "decode/stream_buf.h"
#include "player/output_memory.h"
#include "player/output_mixer.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Samples from memory, in runs of one packet, recording where seeks ran.
class VectorSource : public SampleSource {
 public:
  VectorSource(std::vector<std::int16_t> samples, std::uint32_t rate, std::uint16_t channels)
      : samples_(std::move(samples)), rate_(rate), channels_(channels) {}
  std::optional<std::int16_t> next() override {
    if (pos_ >= samples_.size()) return std::nullopt;
    return samples_[pos_++];
  }
  std::size_t current_frame_len() const override {
    const std::size_t packet = 1024 * channels_;
    const std::size_t left = samples_.size() - pos_;
    return std::min(left, packet - pos_ % packet);
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<Duration> total_duration() const override { return std::nullopt; }
  std::optional<std::string> try_seek(Duration pos) override {
    seek_thread = std::this_thread::get_id();
    if (refuse_seek) return std::string("cannot seek here");
    pos_ = static_cast<std::size_t>(pos.count() * rate_ / 1'000'000'000) * channels_;
    return std::nullopt;
  }

  std::thread::id seek_thread;
  bool refuse_seek = false;

 private:
  std::vector<std::int16_t> samples_;
  std::size_t pos_ = 0;
  std::uint32_t rate_;
  std::uint16_t channels_;
};

std::vector<std::int16_t> counting(std::size_t n, int base) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(base + static_cast<int>(i % 5000));
  return v;
}

struct Rig {
  std::shared_ptr<MemoryDevice> device = MemoryDevice::create({44100, 2});
  std::string error;
  std::unique_ptr<OutputStream> stream = device->open_stream(error);
  std::unique_ptr<Sink> sink = stream->make_sink(error);
};

TEST(Output, SourcesPlayBackToBackWithoutAGap) {
  Rig r;
  auto a = counting(3001 * 2, 1);
  auto b = counting(2000 * 2, -9000);
  r.sink->append(std::make_unique<VectorSource>(a, 44100, 2));
  r.sink->append(std::make_unique<VectorSource>(b, 44100, 2));
  EXPECT_EQ(r.sink->len(), 2u);
  ASSERT_TRUE(r.device->pump(3000));
  EXPECT_EQ(r.sink->len(), 2u);
  ASSERT_TRUE(r.device->pump(1500));
  EXPECT_EQ(r.sink->len(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(r.sink->position()).count(), 1499.0 / 44100, 1e-6);
  ASSERT_TRUE(r.device->pump(1000));
  EXPECT_EQ(r.sink->len(), 0u);
  auto rec = r.device->recording(0);
  std::vector<std::int16_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.resize(rec.size(), 0);
  EXPECT_EQ(rec, expected);
}

TEST(Output, PauseHoldsItsPlaceAndVolumeScales) {
  Rig r;
  r.sink->append(std::make_unique<VectorSource>(counting(10000 * 2, 100), 44100, 2));
  ASSERT_TRUE(r.device->pump(100));
  r.sink->pause();
  ASSERT_TRUE(r.device->pump(100));
  r.sink->play();
  r.sink->set_volume(0.5F);
  ASSERT_TRUE(r.device->pump(100));
  auto rec = r.device->recording(0);
  ASSERT_EQ(rec.size(), 600u);
  for (std::size_t i = 200; i < 400; ++i) EXPECT_EQ(rec[i], 0);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(rec[400 + i], std::lrintf((100 + 200 + static_cast<float>(i)) * 0.5F));
}

// A render holds at its first read until the test lets it go on.
class GatedSource : public VectorSource {
 public:
  using VectorSource::VectorSource;
  std::size_t read(std::int16_t* out, std::size_t n) override {
    if (!entered.exchange(true)) {
      reading.set_value();
      gate.get_future().wait();
    }
    return VectorSource::read(out, n);
  }
  std::atomic<bool> entered{false};
  std::promise<void> reading;
  std::promise<void> gate;
};

// The render in flight may wait for bytes of a stalled download: the pause
// does not wait with it. What that render produced still sounds, so the
// position settles there once it finishes, and then stays put.
TEST(Output, PauseDoesNotWaitForARenderInFlightAndThePositionSettles) {
  Rig r;
  auto source = std::make_unique<GatedSource>(counting(10000 * 2, 1), 44100, 2);
  GatedSource& gated = *source;
  auto reading = gated.reading.get_future();
  r.sink->append(std::move(source));
  std::thread render([&] { EXPECT_TRUE(r.device->pump(441)); });
  reading.wait();
  auto pausing = std::async(std::launch::async, [&] { r.sink->pause(); });
  const bool returned = pausing.wait_for(5s) == std::future_status::ready;
  gated.gate.set_value();
  render.join();
  EXPECT_TRUE(returned) << "pause waited for the render in flight";
  EXPECT_TRUE(r.sink->is_paused());
  const auto at_pause = r.sink->position();
  EXPECT_NEAR(std::chrono::duration<double>(at_pause).count(), 441.0 / 44100, 1e-6);
  ASSERT_TRUE(r.device->pump(441));
  EXPECT_EQ(r.sink->position(), at_pause);
}

// While the callback thread is held (here by a render waiting for bytes), a
// seek returns at once; until it has run, the position is where it will
// land.
TEST(Output, SeekReturnsAtOnceAndShowsItsLandingUntilItHasRun) {
  Rig r;
  auto source = std::make_unique<GatedSource>(counting(44100 * 2 * 2, 0), 44100, 2);
  GatedSource& gated = *source;
  auto reading = gated.reading.get_future();
  r.sink->append(std::move(source));
  std::thread render([&] { EXPECT_TRUE(r.device->pump(441)); });
  reading.wait();
  auto reply = r.sink->seek(1s, 1s);
  EXPECT_EQ(r.sink->position(), 1s);
  EXPECT_EQ(reply.wait_for(100ms), std::future_status::timeout);
  gated.gate.set_value();
  render.join();
  EXPECT_EQ(r.sink->position(), 1s) << "the render that was in flight moves nothing";
  ASSERT_TRUE(r.device->pump(441));
  EXPECT_EQ(reply.get(), std::nullopt);
  EXPECT_NEAR(std::chrono::duration<double>(r.sink->position()).count(), 1.0 + 441.0 / 44100, 1e-6);
  EXPECT_EQ(r.device->recording(0)[441 * 2], static_cast<std::int16_t>(44100 * 2 % 5000));
}

TEST(Output, SeekRunsOnTheCallbackThreadAndReportsItsError) {
  Rig r;
  auto src = std::make_unique<VectorSource>(counting(44100 * 2 * 2, 0), 44100, 2);
  auto* raw = src.get();
  EXPECT_EQ(r.sink->seek(1s, 1s).get(), std::nullopt) << "nothing queued: succeeds at once";
  r.sink->append(std::move(src));
  EXPECT_EQ(r.sink->seek(1s, 1s).get(), std::nullopt);
  EXPECT_NE(raw->seek_thread, std::this_thread::get_id());
  EXPECT_EQ(r.sink->position(), 1s);
  raw->refuse_seek = true;
  EXPECT_EQ(r.sink->seek(500ms, 500ms).get(), "cannot seek here");
  EXPECT_EQ(r.sink->position(), 1s);
  ASSERT_TRUE(r.device->pump(10));
  EXPECT_EQ(r.device->recording(0)[0], static_cast<std::int16_t>(44100 * 2 % 5000));
  r.sink->stop();
  EXPECT_EQ(r.sink->len(), 0u);
}

// A source at another rate and channel count is converted, never played at
// the wrong speed: 1 s of a 441 Hz mono tone at 22,050 Hz lasts 1 s and
// keeps its pitch on a 44,100 Hz stereo stream, on both channels.
TEST(Output, OtherRatesAndChannelCountsAreConverted) {
  Rig r;
  std::vector<std::int16_t> tone(22050);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 441 * static_cast<double>(i) / 22050));
  }
  r.sink->append(std::make_unique<VectorSource>(tone, 22050, 1));
  r.sink->append(std::make_unique<VectorSource>(std::vector<std::int16_t>(200, 5555), 44100, 2));
  ASSERT_TRUE(r.device->pump(44100 + 2000));
  EXPECT_EQ(r.sink->len(), 0u);
  auto rec = r.device->recording(0);
  // The following stereo source starts right after the converted tone.
  const auto marker = std::find(rec.begin(), rec.end(), 5555);
  ASSERT_NE(marker, rec.end());
  const auto frames = static_cast<std::size_t>(marker - rec.begin()) / 2;
  EXPECT_NEAR(static_cast<double>(frames), 44100.0, 64.0);
  int crossings = 0;
  for (std::size_t f = 1; f < frames; ++f) {
    EXPECT_EQ(rec[2 * f], rec[2 * f + 1]);
    if ((rec[2 * (f - 1)] < 0) != (rec[2 * f] < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings / 2.0, 441.0, 3.0);
  std::int16_t peak = 0;
  for (std::size_t f = 0; f < frames; ++f) peak = std::max<std::int16_t>(peak, rec[2 * f]);
  EXPECT_NEAR(peak, 12000, 300) << "a mono song keeps its level on both channels";
}

// Mono samples as raw little-endian bytes arriving in a StreamBuf: a read
// past the bytes that came waits for more, as a decoder's reads do, until
// the interrupt is raised.
class ArrivingSource : public SampleSource {
 public:
  explicit ArrivingSource(StreamBuf buf) : reader_(std::move(buf)) {}
  std::optional<std::int16_t> next() override {
    std::uint8_t bytes[2] = {};
    for (std::size_t got = 0; got < 2;) {
      auto r = reader_.read(bytes + got, 2 - got);
      if (!r || r.value() == 0) return std::nullopt;
      got += r.value();
    }
    return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
  }
  std::size_t current_frame_len() const override { return 0; }
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 8000; }
  std::optional<Duration> total_duration() const override { return std::nullopt; }
  std::optional<std::string> try_seek(Duration pos) override {
    if (auto hook = std::exchange(on_seek, nullptr)) hook();
    if (refuse_seek) return std::string("cannot seek here");
    reader_.seek(SeekOrigin::Start, pos.count() * 8000 / 1'000'000'000 * 2);
    if (seek_reads) {
      // Like a demuxer that searches the file: the seek itself reads there,
      // and fails when that read is given up.
      std::uint8_t probe = 0;
      if (!reader_.read(&probe, 1)) return std::string("read interrupted");
      reader_.seek(SeekOrigin::Current, -1);
    }
    return std::nullopt;
  }
  std::shared_ptr<ReadInterrupt> read_interrupt() const override { return reader_.interrupt(); }

  std::function<void()> on_seek;
  bool refuse_seek = false;
  bool seek_reads = false;

 private:
  StreamReader reader_;
};

std::vector<std::uint8_t> le_bytes(std::int16_t from, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(from + static_cast<int>(i));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// A mixer that renders only when a test calls it, on the test's threads.
class HandMixer : public Mixer {
 public:
  HandMixer() : Mixer({8000, 1}) {}
  void wake() override {}
  std::vector<std::int16_t> render_frames(std::size_t n) {
    std::vector<std::int16_t> out(n);
    render(out.data(), n);
    return out;
  }
};

struct ArrivingRig {
  ArrivingRig() {
    buf.push(le_bytes(1, 800));
    auto src = std::make_unique<ArrivingSource>(buf);
    source = src.get();
    sink.append(std::move(src));
  }
  void wait_until_a_read_waits() const {
    for (int i = 0; i < 1000 && buf.waiting_readers() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(buf.waiting_readers(), 1u);
  }
  std::shared_ptr<HandMixer> mixer = std::make_shared<HandMixer>();
  Sink sink{mixer, mixer->add_sink()};
  StreamBuf buf;
  ArrivingSource* source = nullptr;
};

// A newer seek and then a stop come while a seek runs: the render that ran
// it must not go on to wait for bytes of the stopped song.
TEST(Output, AStopBetweenASeekAndItsRunEndsTheRendersWait) {
  ArrivingRig r;
  r.mixer->render_frames(100);
  r.source->on_seek = [&r] {
    (void)r.sink.seek(2s, 2s);
    r.sink.stop();
  };
  auto reply = r.sink.seek(500ms, 500ms);
  auto rendering = std::async(std::launch::async, [&r] { return r.mixer->render_frames(800); });
  const bool returned = rendering.wait_for(5s) == std::future_status::ready;
  r.buf.push(le_bytes(801, 20000));  // lets a render that waits go
  r.buf.finish();
  rendering.get();
  EXPECT_TRUE(returned) << "the render waited for bytes after the stop";
  EXPECT_EQ(reply.get(), std::nullopt);
  EXPECT_EQ(r.sink.len(), 0u);
}

// A stop ends a seek that waits for bytes; nothing failed, so its reply
// says no error (and the audio thread logs none).
TEST(Output, AStoppedSeekDidNotFail) {
  ArrivingRig r;
  r.mixer->render_frames(100);
  r.source->seek_reads = true;
  auto reply = r.sink.seek(1s, 1s);
  auto servicing = std::async(std::launch::async, [&r] { r.mixer->service(); });
  r.wait_until_a_read_waits();
  r.sink.stop();
  EXPECT_EQ(servicing.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reply.get(), std::nullopt);
  r.buf.finish();
}

// A seek that fails after it interrupted a render waiting for bytes leaves
// the song where it was: it plays on from there once the bytes come.
TEST(Output, AFailedSeekKeepsTheSongWhereItWas) {
  ArrivingRig r;
  auto rendering = std::async(std::launch::async, [&r] { return r.mixer->render_frames(1600); });
  r.wait_until_a_read_waits();
  r.source->refuse_seek = true;
  auto reply = r.sink.seek(3s, 3s);
  const auto first = rendering.get();
  EXPECT_EQ(first[799], 800);
  r.buf.push(le_bytes(801, 800));
  const auto after = r.mixer->render_frames(800);
  EXPECT_EQ(reply.get(), "cannot seek here");
  EXPECT_EQ(r.sink.len(), 1u) << "the failed seek ended the song";
  EXPECT_EQ(after.front(), 801);
  EXPECT_EQ(after.back(), 1600);
  r.buf.finish();
}

TEST(Output, DeviceThatCannotOpenSaysWhy) {
  auto device = MemoryDevice::create();
  device->fail_opens("no server");
  std::string error;
  EXPECT_EQ(device->open_stream(error), nullptr);
  EXPECT_EQ(error, "no server");
}

}  // namespace
}  // namespace vt
