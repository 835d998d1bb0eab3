#pragma once
// Opens a song (builds its decoder) on a thread of its own. Opening reads the
// song's head and waits until enough of it has arrived to tell its format;
// the audio thread keeps answering commands meanwhile and takes the decoder
// once it is ready.
#include <memory>

#include "decode/byte_decoder.h"
#include "decode/stream_buf.h"

namespace vt {

class SongOpening {
 public:
  // Starts opening `buf` from its first byte.
  explicit SongOpening(StreamBuf buf);
  // An open that is still under way, or whose decoder was never taken, is
  // abandoned: its wait for bytes is interrupted and its thread ends on its
  // own. Nothing waits for it.
  ~SongOpening();
  SongOpening(const SongOpening&) = delete;
  SongOpening& operator=(const SongOpening&) = delete;

  // The decoder has been built, or it was found that it cannot be.
  bool ready() const;
  // Once ready: the decoder, or the text of why there is none. Only once.
  DecoderResult take();
  const StreamBuf& buffer() const { return buf_; }

 private:
  struct Outcome;
  StreamBuf buf_;
  std::shared_ptr<ReadInterrupt> interrupt_;
  std::shared_ptr<Outcome> outcome_;
  bool taken_ = false;
};

}  // namespace vt
