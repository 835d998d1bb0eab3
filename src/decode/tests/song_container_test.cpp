// Every container a music library keeps songs in plays: it is told by its
// content alone, decodes to its length at its own rate and seeks.
#include "decode/song_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "decode/av_handles.h"
#include "decode/byte_decoder.h"
#include "decode/tests/test_audio.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

namespace vt {
namespace {

using namespace std::chrono_literals;
using testaudio::drain;
using testaudio::fixture;
using testaudio::source_pcm;

using Bytes = std::vector<std::uint8_t>;

// DSD64: 64 one-bit ticks for every frame of the 44.1 kHz source.
constexpr std::uint32_t kDsdRate = 44100 * 64;
constexpr std::size_t kDsdBlock = 4096;

// Each channel of the interleaved 16-bit `pcm`, every sample held for 64
// ticks through a first-order sigma-delta modulator: one bit per tick, 8
// ticks a byte, the earliest tick in the low bit (`lsb_first`) or the high
// one.
std::vector<Bytes> dsd_channels(const std::vector<std::int16_t>& pcm, int channels, bool lsb_first) {
  const std::size_t frames = pcm.size() / static_cast<std::size_t>(channels);
  std::vector<Bytes> out(static_cast<std::size_t>(channels), Bytes(frames * 64 / 8));
  for (std::size_t c = 0; c < out.size(); ++c) {
    double integrator = 0;
    for (std::size_t tick = 0; tick < frames * 64; ++tick) {
      const double x = 0.5 * pcm[tick / 64 * out.size() + c] / 32768.0;
      const bool one = integrator >= 0;
      integrator += x - (one ? 1.0 : -1.0);
      if (!one) continue;
      const unsigned bit = lsb_first ? tick % 8 : 7 - tick % 8;
      out[c][tick / 8] |= static_cast<std::uint8_t>(1u << bit);
    }
  }
  return out;
}

void put_le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be(Bytes& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// A DSF file (Sony's DSD stream file) of the stereo `pcm`: the DSD, format
// and data chunks, the channels in blocks of 4096 bytes, the last block
// filled up with zeros.
Bytes dsf_bytes(const std::vector<std::int16_t>& pcm) {
  const auto chans = dsd_channels(pcm, 2, true);
  const std::size_t blocks = (chans[0].size() + kDsdBlock - 1) / kDsdBlock;
  const std::size_t data_len = blocks * kDsdBlock * chans.size();
  Bytes out;
  put_tag(out, "DSD ");
  put_le(out, 28, 8);
  put_le(out, 28 + 52 + 12 + data_len, 8);
  put_le(out, 0, 8);  // no metadata
  put_tag(out, "fmt ");
  put_le(out, 52, 8);
  put_le(out, 1, 4);  // format version
  put_le(out, 0, 4);  // DSD raw
  put_le(out, 2, 4);  // stereo
  put_le(out, chans.size(), 4);
  put_le(out, kDsdRate, 4);
  put_le(out, 1, 4);  // bits per sample: one, earliest tick in the low bit
  put_le(out, chans[0].size() * 8, 8);
  put_le(out, kDsdBlock, 4);
  put_le(out, 0, 4);
  put_tag(out, "data");
  put_le(out, 12 + data_len, 8);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (const auto& ch : chans) {
      const std::size_t from = b * kDsdBlock;
      const std::size_t n = std::min(kDsdBlock, ch.size() - from);
      out.insert(out.end(), ch.begin() + static_cast<std::ptrdiff_t>(from),
                 ch.begin() + static_cast<std::ptrdiff_t>(from + n));
      out.insert(out.end(), kDsdBlock - n, 0);
    }
  }
  return out;
}

// A DSDIFF file (.dff) of the stereo `pcm`: the version, the sound
// properties (rate, channels, no compression) and the DSD sound data, one
// byte of each channel in turn.
Bytes dff_bytes(const std::vector<std::int16_t>& pcm) {
  const auto chans = dsd_channels(pcm, 2, false);
  Bytes prop;
  put_tag(prop, "SND ");
  put_tag(prop, "FS  ");
  put_be(prop, 4, 8);
  put_be(prop, kDsdRate, 4);
  put_tag(prop, "CHNL");
  put_be(prop, 2 + 4 * 2, 8);
  put_be(prop, 2, 2);
  put_tag(prop, "SLFT");
  put_tag(prop, "SRGT");
  // The compression's name: its length, its text, padded to an even size.
  const std::string name = "not compressed";
  Bytes pstring{static_cast<std::uint8_t>(name.size())};
  pstring.insert(pstring.end(), name.begin(), name.end());
  if (pstring.size() % 2 != 0) pstring.push_back(0);
  put_tag(prop, "CMPR");
  put_be(prop, 4 + pstring.size(), 8);
  put_tag(prop, "DSD ");
  prop.insert(prop.end(), pstring.begin(), pstring.end());
  Bytes body;
  put_tag(body, "DSD ");
  put_tag(body, "FVER");
  put_be(body, 4, 8);
  put_be(body, 0x01050000, 4);
  put_tag(body, "PROP");
  put_be(body, prop.size(), 8);
  body.insert(body.end(), prop.begin(), prop.end());
  put_tag(body, "DSD ");
  put_be(body, chans[0].size() * chans.size(), 8);
  for (std::size_t i = 0; i < chans[0].size(); ++i) {
    for (const auto& ch : chans) body.push_back(ch[i]);
  }
  Bytes out;
  put_tag(out, "FRM8");
  put_be(out, body.size(), 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct ContainerCase {
  const char* name;
  Bytes (*bytes)();
  std::uint32_t rate;
  // Lossless: the samples are the source's.
  bool lossless;
  // Frames the codec may add at the ends, or a seek may be off by (priming,
  // a last partial frame, timestamps coarser than a frame); 0: exact.
  std::size_t slack;
  // Opens from the head of its download. A CAF whose packet table follows
  // its audio (as FFmpeg writes it) opens once that table has arrived, and
  // FFmpeg's DSDIFF reader walks past the sound data while opening.
  bool opens_from_head;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

// Opens `bytes` from a download whose last quarter arrives only after
// opening has had `chance` to do without it; `early` tells whether it did.
DecoderResult open_while_arriving(const Bytes& bytes, std::chrono::milliseconds chance, bool& early) {
  StreamBuf buf;
  buf.set_total(bytes.size());
  const auto head = std::span(bytes).first(bytes.size() * 3 / 4);
  buf.push(head);
  auto opening = std::async(std::launch::async, [&buf] { return ByteDecoder::new_stream(buf); });
  early = opening.wait_for(chance) == std::future_status::ready;
  buf.push(std::span(bytes).subspan(head.size()));
  buf.finish();
  return opening.get();
}

class Containers : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(Containers, PlayAndSeek) {
  const auto& c = GetParam();
  const auto bytes = c.bytes();
  auto res = ByteDecoder::new_stream(StreamBuf::complete(bytes));
  ASSERT_TRUE(res) << res.error;
  auto& dec = *res.decoder;
  EXPECT_EQ(dec.sample_rate(), c.rate);
  EXPECT_EQ(dec.channels(), 2);
  const auto whole = drain(dec);
  const std::size_t frames = source_pcm().size() / 2 * c.rate / 44100;
  EXPECT_GE(whole.size() / 2 + c.slack, frames);
  EXPECT_LE(whole.size() / 2, frames + c.slack);
  if (c.lossless) {
    EXPECT_EQ(whole, source_pcm());
  }

  // After a seek to one second comes what a straight decode gives from there.
  ASSERT_FALSE(dec.try_seek(1s));
  const auto rest = drain(dec);
  ASSERT_GT(whole.size() / 2, c.rate);
  const std::size_t rest_frames = whole.size() / 2 - c.rate;
  EXPECT_GE(rest.size() / 2 + c.slack, rest_frames);
  EXPECT_LE(rest.size() / 2, rest_frames + c.slack);
  if (c.slack == 0 && rest.size() == 2 * rest_frames) {
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.end() - static_cast<std::ptrdiff_t>(rest.size())));
  }

  // Played while it downloads, it gives the same.
  bool early = false;
  auto streamed = open_while_arriving(bytes, c.opens_from_head ? 20000ms : 100ms, early);
  EXPECT_TRUE(early || !c.opens_from_head) << "opening waited for the end of the download";
  ASSERT_TRUE(streamed) << streamed.error;
  EXPECT_EQ(drain(*streamed.decoder), whole);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, Containers,
    ::testing::Values(
        ContainerCase{"Aiff", [] { return fixture("song.aiff"); }, 44100, true, 0, true},
        ContainerCase{"WavPack", [] { return fixture("song.wv"); }, 44100, true, 0, true},
        // FFmpeg's WMA frames carry timestamps some 70 ms off their samples.
        ContainerCase{"WmaInAsf", [] { return fixture("song.wma"); }, 44100, false, 4096, true},
        ContainerCase{"AlacInCaf", [] { return fixture("song.caf"); }, 44100, true, 0, false},
        ContainerCase{"SunAu", [] { return fixture("song.au"); }, 44100, true, 0, true},
        ContainerCase{"Wave64", [] { return fixture("song.w64"); }, 44100, true, 0, true},
        ContainerCase{"Tta", [] { return fixture("song.tta"); }, 44100, true, 0, true},
        ContainerCase{"Ac3", [] { return fixture("song.ac3"); }, 44100, false, 2048, true},
        ContainerCase{"Eac3", [] { return fixture("song.eac3"); }, 44100, false, 2048, true},
        // FFmpeg decodes DSD to PCM at an eighth of its tick rate.
        ContainerCase{"Dsf", [] { return dsf_bytes(source_pcm()); }, kDsdRate / 8, false, 0, true},
        ContainerCase{"Dff", [] { return dff_bytes(source_pcm()); }, kDsdRate / 8, false, 0, false}),
    [](const ::testing::TestParamInfo<ContainerCase>& p) { return std::string(p.param.name); });

// Whether a format context confined to songs lets FFmpeg open `format`: the
// list it checks itself as well as the probe's.
bool confined_context_admits(const AVInputFormat& format) {
  StreamReader reader{StreamBuf{}};
  av::FormatPtr ctx(avformat_alloc_context());
  if (!ctx || confine_to_song(*ctx, *reader.interrupt()) != 0) return false;
  return is_song_container(format) && av_match_list(format.name, ctx->format_whitelist, ',') > 0;
}

// No encoder for Monkey's Audio or Musepack is at hand to make a song with,
// so their heads stand in: what FFmpeg's probe names them is accepted.
TEST(SongContainer, AcceptsTheProbedNameOfEveryContainerWithoutAnEncoderHere) {
  struct Head {
    std::string bytes;
    const char* name;
  };
  const Head heads[] = {
      {std::string("MAC \x96\x0f", 6), "ape"},          // version 3.99
      {std::string("MP+\x17", 4), "mpc"},                // stream version 7
      {std::string("MPCKSH\x10\x01\x02\x03\x04\x08", 12), "mpc8"},  // stream header, its CRC
  };
  for (const auto& head : heads) {
    SCOPED_TRACE(head.name);
    std::vector<std::uint8_t> buf(head.bytes.begin(), head.bytes.end());
    buf.resize(2048 + AVPROBE_PADDING_SIZE);
    AVProbeData probe{"", buf.data(), 2048, nullptr};
    const AVInputFormat* winner = av_probe_input_format(&probe, 1);
    ASSERT_NE(winner, nullptr);
    EXPECT_STREQ(winner->name, head.name);
    EXPECT_TRUE(confined_context_admits(*winner));
  }
}

// Playlists, manifests, concatenations, image sequences and sessions open
// what they name; none of them is a song.
TEST(SongContainer, RefusesDemuxersThatOpenWhatTheyName) {
  for (const char* name : {"hls", "dash", "concat", "image2", "sdp", "rtp", "rtsp"}) {
    SCOPED_TRACE(name);
    const AVInputFormat* format = av_find_input_format(name);
    if (format == nullptr) continue;  // not built into this FFmpeg
    EXPECT_FALSE(confined_context_admits(*format));
  }
}

}  // namespace
}  // namespace vt
