#include "decode/byte_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <span>
#include <thread>

#include "decode/tests/test_audio.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using testaudio::drain;
using testaudio::fixture;
using testaudio::source_pcm;
using testaudio::wav_bytes;

constexpr std::size_t kSourceFrames = 132300;

std::unique_ptr<ByteDecoder> open(std::vector<std::uint8_t> bytes) {
  auto res = ByteDecoder::new_stream(StreamBuf::complete(std::move(bytes)));
  EXPECT_TRUE(res) << res.error;
  return std::move(res.decoder);
}

std::vector<std::int16_t> decode_all(const std::string& name) {
  auto dec = open(fixture(name));
  return dec ? drain(*dec) : std::vector<std::int16_t>{};
}

// Largest difference between `got` and `want` starting at `want_from`.
int max_diff(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want,
             std::size_t want_from, std::size_t n) {
  int worst = 0;
  for (std::size_t i = 0; i < n && i < got.size() && want_from + i < want.size(); ++i) {
    worst = std::max(worst, std::abs(got[i] - want[want_from + i]));
  }
  return worst;
}

std::vector<std::int16_t> take(ByteDecoder& dec, std::size_t n) {
  std::vector<std::int16_t> out;
  while (out.size() < n) {
    auto s = dec.next();
    if (!s) break;
    out.push_back(*s);
  }
  return out;
}

struct FormatCase {
  const char* file;
  bool exact_pcm;       // lossless: samples equal the source
  bool exact_length;    // the container declares delay and padding
  bool has_duration;
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ProbesByContentAndDecodes) {
  const auto& c = GetParam();
  auto dec = open(fixture(c.file));
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->sample_rate(), 44100u);
  EXPECT_EQ(dec->channels(), 2);
  EXPECT_EQ(dec->total_duration().has_value(), c.has_duration);
  if (c.has_duration) {
    EXPECT_NEAR(std::chrono::duration<double>(*dec->total_duration()).count(), 3.0, 0.06);
  }
  auto pcm = drain(*dec);
  const auto src = source_pcm();
  if (c.exact_length) {
    EXPECT_EQ(pcm.size(), kSourceFrames * 2);
  } else {
    EXPECT_GE(pcm.size(), kSourceFrames * 2);
  }
  if (c.exact_pcm) {
    EXPECT_EQ(pcm, src);
  } else if (c.exact_length) {
    // Lossy but aligned: the decoded sweep follows the source closely.
    double err = 0, ref = 0;
    for (std::size_t i = 0; i < src.size() && i < pcm.size(); ++i) {
      err += std::pow(pcm[i] - src[i], 2);
      ref += std::pow(src[i], 2);
    }
    EXPECT_LT(err / ref, 0.01) << "decoded audio is shifted against the source";
  }
  // Past the end every request keeps reporting the end.
  EXPECT_EQ(dec->next(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, Formats,
    ::testing::Values(FormatCase{"source.wav", true, true, true},
                      FormatCase{"audio.flac", true, true, true},
                      // Its cover holds a copy of a frame header.
                      FormatCase{"cover.flac", true, true, true},
                      FormatCase{"flac.mkv", true, true, true},
                      FormatCase{"two.mkv", true, true, true},
                      FormatCase{"gapless.mp3", false, true, true},
                      FormatCase{"plain.mp3", false, false, false},
                      FormatCase{"aac.m4a", false, true, true},
                      FormatCase{"aac.aac", false, false, false},
                      FormatCase{"vorbis.ogg", false, true, true},
                      FormatCase{"ima.wav", false, false, true}),
    [](const ::testing::TestParamInfo<FormatCase>& p) {
      std::string n = p.param.file;
      for (auto& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(Decoder, StreamingWhileBytesArriveGivesTheSameSamples) {
  for (const char* name : {"gapless.mp3", "aac.m4a", "vorbis.ogg", "audio.flac", "ima.wav"}) {
    SCOPED_TRACE(name);
    const auto bytes = fixture(name);
    const auto whole = decode_all(name);
    StreamBuf buf;
    buf.set_total(bytes.size());  // as from Content-Length
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        buf.push(std::span(bytes).subspan(at, std::min<std::size_t>(4096, bytes.size() - at)));
        std::this_thread::yield();
      }
      buf.finish();
    });
    auto res = ByteDecoder::new_stream(buf);
    ASSERT_TRUE(res) << res.error;
    auto pcm = drain(*res.decoder);
    writer.join();
    EXPECT_EQ(pcm, whole);
  }
}

struct SlowCase {
  const char* file;
  bool known_length;  // Content-Length announced
};

class SlowArrival : public ::testing::TestWithParam<SlowCase> {};

// The last quarter of the file is held back until the decoder has been
// built: opening must not need the end of the file, whatever tags or pages
// lie there. Once the rest arrives, the song decodes exactly as from the
// cache, its length is known and seeks are frame-exact.
TEST_P(SlowArrival, OpensFromTheHeadAndPlaysLikeTheWholeFile) {
  const auto& c = GetParam();
  const auto bytes = fixture(c.file);
  auto whole_dec = open(bytes);
  ASSERT_TRUE(whole_dec);
  const auto whole_total = whole_dec->total_duration();
  const auto whole = drain(*whole_dec);

  StreamBuf buf;
  if (c.known_length) buf.set_total(bytes.size());
  const std::size_t head = bytes.size() * 3 / 4;
  for (std::size_t at = 0; at < head; at += 1024) {
    buf.push(std::span(bytes).subspan(at, std::min<std::size_t>(1024, head - at)));
  }
  auto opening = std::async(std::launch::async, [&] { return ByteDecoder::new_stream(buf); });
  const bool opened_early = opening.wait_for(20s) == std::future_status::ready;
  buf.push(std::span(bytes).subspan(head));
  buf.finish();
  auto res = opening.get();
  ASSERT_TRUE(opened_early) << "opening waited for the end of the file";
  ASSERT_TRUE(res) << res.error;
  auto& dec = *res.decoder;
  // What a read that ran dry gathers before the song sounds again: about a
  // second of the song; as the file's length over the song's when both are
  // known, otherwise as the bit rates the file declares tell.
  const double second_of_bytes = static_cast<double>(bytes.size()) * 44100.0 / kSourceFrames;
  const double refill = static_cast<double>(dec.read_interrupt()->refill_bytes());
  if (c.known_length && dec.total_duration()) {
    EXPECT_NEAR(refill / second_of_bytes, 1.0, 0.05);
  } else {
    EXPECT_GE(refill, 0.3 * second_of_bytes);
    EXPECT_LE(refill, 4.0 * second_of_bytes);
  }

  dec.learn_total_duration();
  EXPECT_EQ(dec.total_duration(), whole_total);
  EXPECT_EQ(drain(dec), whole);

  // FFmpeg's timestamps after a seek in IMA ADPCM are approximate.
  if (whole_total && std::string(c.file) != "ima.wav") {
    ASSERT_FALSE(dec.try_seek(1s));
    const auto got = take(dec, 4096);
    const bool lossless = std::string(c.file).find(".flac") != std::string::npos ||
                          std::string(c.file) == "source.wav";
    EXPECT_LE(max_diff(got, whole, 44100 * 2, 4096), lossless ? 0 : 400);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, SlowArrival,
    ::testing::ValuesIn([] {
      std::vector<SlowCase> cases;
      for (const char* f : {"gapless.mp3", "plain.mp3", "id3v1.mp3", "tagged.mp3", "vorbis.ogg", "audio.flac",
                            "cover.flac", "aac.aac", "front.m4a", "source.wav", "ima.wav"}) {
        cases.push_back({f, true});
        cases.push_back({f, false});
      }
      return cases;
    }()),
    [](const ::testing::TestParamInfo<SlowCase>& p) {
      std::string n = p.param.file;
      for (auto& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n + (p.param.known_length ? "_with_length" : "_chunked");
    });

// A FLAC file opens once its first frames are there: not after the ten
// frame headers FFmpeg's FLAC parser wants to have seen (about a second of
// audio), which over a slow network is what the listener would wait for.
TEST(Decoder, FlacOpensOnItsFirstFrames) {
  const auto bytes = fixture("audio.flac");
  StreamBuf buf;
  buf.set_total(bytes.size());
  // The stream information, the encoder's 8 KiB of padding and a few frames
  // of about 5 KB each: a third of a second of the sweep.
  constexpr std::size_t kHead = 24 * 1024;
  ASSERT_GT(bytes.size(), 4 * kHead);
  buf.push(std::span(bytes).first(kHead));
  auto opening = std::async(std::launch::async, [&] { return ByteDecoder::new_stream(buf); });
  const bool opened_early = opening.wait_for(20s) == std::future_status::ready;
  buf.push(std::span(bytes).subspan(kHead));
  buf.finish();
  auto res = opening.get();
  ASSERT_TRUE(opened_early) << "opening waited for more than the first frames";
  ASSERT_TRUE(res) << res.error;
  EXPECT_EQ(drain(*res.decoder), source_pcm());
}

TEST(Decoder, UnknownLengthStillOpensAndPlays) {
  for (const char* name : {"vorbis.ogg", "audio.flac", "source.wav"}) {
    SCOPED_TRACE(name);
    const auto bytes = fixture(name);
    StreamBuf buf;
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size(); at += 8192) {
        buf.push(std::span(bytes).subspan(at, std::min<std::size_t>(8192, bytes.size() - at)));
      }
      buf.finish();
    });
    auto res = ByteDecoder::new_stream(buf);
    writer.join();
    ASSERT_TRUE(res) << res.error;
    EXPECT_EQ(drain(*res.decoder).size(), kSourceFrames * 2);
  }
}

TEST(Decoder, ConstructionErrors) {
  {
    StreamBuf empty;
    empty.finish();
    auto res = ByteDecoder::new_stream(empty);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error.rfind("unrecognized audio format: ", 0), 0u) << res.error;
    EXPECT_GT(res.error.size(), std::string("unrecognized audio format: ").size());
  }
  {
    auto res = ByteDecoder::new_stream(StreamBuf::complete(fixture("damaged.mp3")));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error.rfind("unrecognized audio format: ", 0), 0u) << res.error;
  }
  {
    // A download that fails before any audio arrived.
    StreamBuf buf;
    auto bytes = fixture("audio.flac");
    buf.push(std::span(bytes).first(100));
    buf.fail();
    auto res = ByteDecoder::new_stream(buf);
    ASSERT_FALSE(res);
    EXPECT_NE(res.error.find("track download failed"), std::string::npos) << res.error;
  }
}

TEST(Decoder, DownloadFailingMidFileEndsTheStreamWithoutHanging) {
  const auto bytes = fixture("source.wav");
  const auto src = source_pcm();
  StreamBuf buf;
  buf.set_total(bytes.size());
  const std::size_t half = bytes.size() / 2;
  buf.push(std::span(bytes).first(half));
  auto res = ByteDecoder::new_stream(buf);
  ASSERT_TRUE(res) << res.error;
  // The reader is blocked waiting for the second half when the transfer fails.
  auto fut = std::async(std::launch::async, [&] { return drain(*res.decoder); });
  EXPECT_EQ(fut.wait_for(30ms), std::future_status::timeout);
  buf.fail();
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready) << "decoder hangs after a failed download";
  auto pcm = fut.get();
  ASSERT_GT(pcm.size(), 0u);
  EXPECT_LT(pcm.size(), src.size());
  EXPECT_EQ(max_diff(pcm, src, 0, pcm.size()), 0);
}

TEST(Decoder, SeekIsFrameExactInEveryFormat) {
  for (const char* name : {"source.wav", "audio.flac", "gapless.mp3", "aac.m4a", "vorbis.ogg",
                           "plain.mp3", "aac.aac"}) {
    SCOPED_TRACE(name);
    const auto whole = decode_all(name);
    for (double secs : {1.0, 0.37, 2.5, 0.0}) {
      SCOPED_TRACE(secs);
      auto dec = open(fixture(name));
      ASSERT_TRUE(dec);
      take(*dec, 20000);  // somewhere later or earlier than the target
      ASSERT_FALSE(dec->try_seek(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::duration<double>(secs))))
          << "seek failed";
      const auto frame = static_cast<std::size_t>(secs * 44100);
      const auto got = take(*dec, 4096);
      ASSERT_EQ(got.size(), 4096u);
      // Lossy decoders restart their state at the seek point (AAC's noise
      // generator is not reset), so allow small steps; one frame off would
      // differ by thousands on the sweep.
      const int tolerance = std::string(name).find("wav") != std::string::npos ||
                                    std::string(name).find("flac") != std::string::npos
                                ? 0
                                : 400;
      EXPECT_LE(max_diff(got, whole, frame * 2, 4096), tolerance);
    }
  }
}

// A read that waits for bytes beyond a stalled download gives up on an
// interrupt, and a later seek starts cleanly: FLAC frame cutting and lossy
// decoders' state included. The rest of the file then arrives, as a seek
// in FLAC or Ogg without a seek table looks all over the file.
TEST(Decoder, SeekAfterAnInterruptedReadIsFrameExact) {
  for (const char* name : {"source.wav", "audio.flac", "gapless.mp3", "vorbis.ogg", "aac.aac"}) {
    SCOPED_TRACE(name);
    const auto whole = decode_all(name);
    const auto bytes = fixture(name);
    const std::size_t arrived = bytes.size() * 3 / 4;
    StreamBuf buf;
    buf.set_total(bytes.size());
    buf.push(std::span(bytes).first(arrived));
    auto res = ByteDecoder::new_stream(buf);
    ASSERT_TRUE(res) << res.error;
    ByteDecoder& dec = *res.decoder;
    auto reading = std::async(std::launch::async, [&dec, &whole] { return take(dec, whole.size()).size(); });
    for (int i = 0; i < 1000 && buf.waiting_readers() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(buf.waiting_readers(), 1u);
    dec.read_interrupt()->raise();
    EXPECT_LT(reading.get(), whole.size());
    dec.read_interrupt()->lower();
    buf.push(std::span(bytes).subspan(arrived));
    buf.finish();
    for (double secs : {1.0, 0.37}) {
      SCOPED_TRACE(secs);
      ASSERT_FALSE(dec.try_seek(std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(secs))));
      const auto frame = static_cast<std::size_t>(secs * 44100);
      const auto got = take(dec, 4096);
      ASSERT_EQ(got.size(), 4096u);
      // AAC's noise generator is not reset by a seek (see above).
      EXPECT_LE(max_diff(got, whole, frame * 2, 4096), std::string(name) == "aac.aac" ? 400 : 0);
    }
  }
}

TEST(Decoder, SeekKeepsTheChannelPhase) {
  const auto src = source_pcm();
  auto dec = open(fixture("source.wav"));
  ASSERT_TRUE(dec);
  ASSERT_EQ(take(*dec, 1).size(), 1u);  // the next sample is a right-channel one
  ASSERT_FALSE(dec->try_seek(1s));
  auto got = take(*dec, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], src[44100 * 2 + 1]);  // right channel of frame 44,100
  EXPECT_EQ(got[1], src[44101 * 2]);
  EXPECT_EQ(got[2], src[44101 * 2 + 1]);
}

TEST(Decoder, SeekInsideAPacketSkipsToTheExactFrame) {
  // MP3 packets hold 1152 frames: 44,100 lies 324 frames into the packet
  // that starts at 43,776.
  const auto whole = decode_all("gapless.mp3");
  auto dec = open(fixture("gapless.mp3"));
  ASSERT_TRUE(dec);
  ASSERT_FALSE(dec->try_seek(1s));
  auto got = take(*dec, 2304);
  EXPECT_LE(max_diff(got, whole, 44100 * 2, 2304), 64);
  EXPECT_GT(max_diff(got, whole, 43776 * 2, 2304), 1000);
}

TEST(Decoder, SeekAtOrPastTheEndLandsJustBeforeIt) {
  const auto src = source_pcm();
  for (auto target : {std::chrono::nanoseconds(3s), std::chrono::nanoseconds(10s)}) {
    auto dec = open(fixture("source.wav"));
    ASSERT_TRUE(dec);
    ASSERT_FALSE(dec->try_seek(target));
    auto rest = drain(*dec);
    EXPECT_EQ(rest.size(), 4410u * 2);  // the last 100 ms
    EXPECT_EQ(max_diff(rest, src, src.size() - rest.size(), rest.size()), 0);
  }
  // A track of 80 ms lands at its start.
  std::vector<std::int16_t> short_pcm(3528 * 2);
  for (std::size_t i = 0; i < short_pcm.size(); ++i) short_pcm[i] = static_cast<std::int16_t>(i);
  auto dec = open(wav_bytes(short_pcm, 2, 44100));
  ASSERT_TRUE(dec);
  take(*dec, 1000);
  ASSERT_FALSE(dec->try_seek(1s));
  EXPECT_EQ(drain(*dec), short_pcm);
}

TEST(Decoder, SeekPastTheEndWithoutKnownLengthEndsTheStream) {
  auto dec = open(fixture("aac.aac"));
  ASSERT_TRUE(dec);
  ASSERT_FALSE(dec->total_duration());
  EXPECT_FALSE(dec->try_seek(60s));
  EXPECT_EQ(dec->next(), std::nullopt);
}

// The FLAC frames inside Matroska SimpleBlocks, in file order.
std::vector<std::size_t> flac_frames_in_mkv(const std::vector<std::uint8_t>& b) {
  std::vector<std::size_t> frames;
  auto vint = [&](std::size_t& at, bool keep_marker) -> std::uint64_t {
    const std::uint8_t first = b.at(at);
    int len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    std::uint64_t v = keep_marker ? first : (first & (0xFF >> len));
    for (int i = 1; i < len; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    at += static_cast<std::size_t>(len);
    return v;
  };
  std::size_t at = 0;
  while (at + 2 < b.size()) {
    const std::uint64_t id = vint(at, true);
    std::uint64_t size = vint(at, false);
    const bool unknown = size == (1ull << 56) - 1 || size == 0x7F;
    if (id == 0x18538067 || id == 0x1F43B675) continue;  // Segment, Cluster: descend
    if (unknown) break;
    if (id == 0xA3) {  // SimpleBlock: track, timecode, flags, then the frame
      std::size_t p = at;
      vint(p, false);
      frames.push_back(p + 3);
    }
    at += size;
  }
  return frames;
}

TEST(Decoder, MalformedPacketsAreSkippedUpToThree) {
  const auto clean = fixture("flac.mkv");
  const auto blocks = flac_frames_in_mkv(clean);
  ASSERT_GT(blocks.size(), 10u);
  ASSERT_EQ(clean.at(blocks[0]), 0xFF);
  auto damaged = [&](std::size_t n) {
    auto b = clean;
    for (std::size_t i = 0; i < n; ++i) {
      b[blocks[i]] = 0;
      b[blocks[i] + 1] = 0;
    }
    return b;
  };
  const auto full = decode_all("flac.mkv");
  {
    auto res = ByteDecoder::new_stream(StreamBuf::complete(damaged(3)));
    ASSERT_TRUE(res) << res.error;
    auto pcm = drain(*res.decoder);
    EXPECT_LT(pcm.size(), full.size());
    // What plays is the undamaged rest, unchanged.
    EXPECT_TRUE(std::equal(pcm.rbegin(), pcm.rend(), full.rbegin()));
  }
  {
    auto res = ByteDecoder::new_stream(StreamBuf::complete(damaged(4)));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error.rfind("decode failed: ", 0), 0u) << res.error;
    EXPECT_GT(res.error.size(), std::string("decode failed: ").size());
  }
  {
    // During playback, four bad packets in a row end the stream.
    auto b = clean;
    for (std::size_t i = 5; i < 9; ++i) b[blocks[i]] = 0, b[blocks[i] + 1] = 0;
    auto dec = open(b);
    ASSERT_TRUE(dec);
    auto pcm = drain(*dec);
    EXPECT_LT(pcm.size(), full.size() / 2);
    EXPECT_GT(pcm.size(), 0u);
  }
}

}  // namespace
}  // namespace vt
