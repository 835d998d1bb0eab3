#pragma once
// Helpers shared by the decoder and player tests: in-memory WAV files, the
// encoded fixtures and draining a decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/byte_decoder.h"
#include "decode/stream_buf.h"

namespace vt::testaudio {

// A canonical 16-bit PCM WAV file holding `samples` (interleaved).
inline std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples,
                                           std::uint16_t channels, std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  const auto data_len = static_cast<std::uint32_t>(samples.size() * 2);
  tag("RIFF");
  put(36 + data_len, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 2, 4);
  put(channels * 2u, 2);
  put(16, 2);
  tag("data");
  put(data_len, 4);
  for (auto s : samples) put(static_cast<std::uint16_t>(s), 2);
  return out;
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The directory of encoded fixtures, made on first use (and cached in the
// build tree) by make_fixtures.sh.
inline std::string fixtures_dir() {
  static const std::string dir = [] {
    std::string d = std::string(VT_BINARY_DIR) + "/decode-fixtures";
    std::string cmd =
        std::string("sh '") + VT_SOURCE_DIR + "/src/decode/tests/make_fixtures.sh' '" + d + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "making the audio fixtures failed";
    return d;
  }();
  return dir;
}

inline std::vector<std::uint8_t> fixture(const std::string& name) {
  auto bytes = read_file(fixtures_dir() + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Little-endian 16-bit samples of a fixture.
inline std::vector<std::int16_t> pcm_fixture(const std::string& name) {
  auto raw = fixture(name);
  std::vector<std::int16_t> out(raw.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  }
  return out;
}

// The known PCM every fixture was encoded from: 3 s, stereo, 44.1 kHz.
inline std::vector<std::int16_t> source_pcm() { return pcm_fixture("source.s16"); }

// FFmpeg's own decode of an encoded fixture (for those make_fixtures.sh
// decodes).
inline std::vector<std::int16_t> ffmpeg_pcm(const std::string& name) {
  return pcm_fixture("ffmpeg-" + name + ".s16");
}

inline std::vector<std::int16_t> drain(ByteDecoder& dec) {
  std::vector<std::int16_t> out;
  while (auto s = dec.next()) out.push_back(*s);
  return out;
}

}  // namespace vt::testaudio
