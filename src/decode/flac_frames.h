#pragma once
// Cuts a raw FLAC stream into whole frames as soon as each has arrived.
//
// FFmpeg's own FLAC parser holds back the first frame until it has seen ten
// frame headers (about a second of audio); on a slow network that second is
// what a listener waits for before the first sound. Here a frame is handed on
// as soon as the next frame's header follows it and the frame's checksum
// holds, so that a false sync word inside the audio data cannot cut it short.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vt {

class FlacFrames {
 public:
  struct Frame {
    std::vector<std::uint8_t> bytes;
    // Position of the frame's first sample, counted from the start of the
    // stream.
    std::int64_t first_sample = 0;
  };

  // `fixed_block_size`: the block size of the stream information, by which
  // a fixed-block-size stream numbers its frames.
  explicit FlacFrames(std::uint32_t fixed_block_size) : fixed_block_size_(fixed_block_size) {}

  void push(const std::uint8_t* data, std::size_t len);
  // The next whole frame. With `at_end` no more bytes will come, so what
  // follows the last header is the last frame.
  std::optional<Frame> next(bool at_end);
  // After a jump in the stream: what is buffered belongs to another place.
  void reset();

 private:
  std::uint32_t fixed_block_size_;
  std::vector<std::uint8_t> buf_;
  // Where the search for the header after the first one resumes.
  std::size_t search_from_ = 0;
};

}  // namespace vt
