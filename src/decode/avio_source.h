#pragma once
// Presents a StreamReader to FFmpeg as a custom I/O context: reads wait for
// bytes that have not arrived yet, and seeking works while the length is
// still unknown.
//
// While a song is being opened and its download is still running, the end of
// the file may be minutes away: the source then looks unseekable, its size is
// what the server announced (or nothing) and seeks from the end fail at once,
// so that no demuxer goes looking for a trailing tag or a last page, and
// opening needs only the head of the file. Once the
// song is open (`opened`), every seek is allowed again and waits for its
// bytes like any read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "decode/stream_buf.h"

struct AVIOContext;

namespace vt {

class AvioSource {
 public:
  static constexpr int kReadAhead = 65536;

  explicit AvioSource(StreamReader reader);
  ~AvioSource();
  AvioSource(const AvioSource&) = delete;
  AvioSource& operator=(const AvioSource&) = delete;

  // Valid as long as this object lives; nullptr if FFmpeg ran out of memory.
  AVIOContext* context() const { return ctx_; }
  // The text of the reader's last error, empty if none.
  const std::string& last_error() const { return last_error_; }
  // Opening is over: seeks from the end and the size may wait from now on.
  void opened();
  const StreamBuf& buffer() const { return reader_.buffer(); }
  // The song's length in bytes, once announced.
  std::optional<std::uint64_t> byte_len() const { return reader_.byte_len(); }
  const std::shared_ptr<ReadInterrupt>& interrupt() const { return reader_.interrupt(); }
  // Forgets a failed or interrupted read, which FFmpeg would otherwise keep
  // answering every later read with, so that a seek can start afresh.
  void clear_error();
  // The last read was given up on an interrupt, whatever code FFmpeg passed
  // on for it; until clear_error.
  bool interrupted() const { return interrupted_; }

 private:
  static int read_cb(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence);

  StreamReader reader_;
  AVIOContext* ctx_ = nullptr;
  std::string last_error_;
  bool opening_ = true;
  bool interrupted_ = false;
};

}  // namespace vt
