#include "decode/avio_source.h"

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace vt {

namespace {

// A read given up because a newer request wants the reader elsewhere tells
// FFmpeg to stop at once rather than to treat it as damage or an end.
int io_error_code(const IoError& error) {
  switch (error.kind) {
    case IoErrorKind::Interrupted:
      return AVERROR_EXIT;
    case IoErrorKind::InvalidInput:
      return AVERROR(EINVAL);
    case IoErrorKind::Other:
      break;
  }
  return AVERROR(EIO);
}

}  // namespace

AvioSource::AvioSource(StreamReader reader) : reader_(std::move(reader)) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadAhead));
  if (buffer == nullptr) return;
  ctx_ = avio_alloc_context(buffer, kReadAhead, 0, this, &AvioSource::read_cb, nullptr,
                            &AvioSource::seek_cb);
  if (ctx_ == nullptr) {
    av_free(buffer);
    return;
  }
  ctx_->seekable = reader_.buffer().is_complete() ? AVIO_SEEKABLE_NORMAL : 0;
}

void AvioSource::opened() {
  opening_ = false;
  if (ctx_ != nullptr) ctx_->seekable = AVIO_SEEKABLE_NORMAL;
}

void AvioSource::clear_error() {
  last_error_.clear();
  interrupted_ = false;
  if (ctx_ == nullptr) return;
  ctx_->error = 0;
  ctx_->eof_reached = 0;
}

AvioSource::~AvioSource() {
  if (ctx_ != nullptr) {
    // The read-ahead buffer may have been replaced by FFmpeg; free whatever
    // the context holds now.
    av_freep(&ctx_->buffer);
    avio_context_free(&ctx_);
  }
}

int AvioSource::read_cb(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<AvioSource*>(opaque);
  if (size <= 0) return 0;
  auto res = self->reader_.read(buf, static_cast<std::size_t>(size));
  if (!res) {
    // An I/O error, never the end of the track: a failed download must not
    // look like a song that simply finished.
    self->last_error_ = res.error().text;
    self->interrupted_ = res.error().kind == IoErrorKind::Interrupted;
    return io_error_code(res.error());
  }
  if (res.value() == 0) return AVERROR_EOF;
  return static_cast<int>(res.value());
}

std::int64_t AvioSource::seek_cb(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<AvioSource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  const bool sizing = whence == AVSEEK_SIZE || whence == SEEK_END;
  if (sizing && self->opening_ && !self->reader_.buffer().is_complete()) {
    // Answered at once: waiting here would wait for the whole download.
    // An unknown size is given as 0, not as an error: FFmpeg's MP3 reader
    // takes a failed size query for a huge file and then drops the frame
    // count of the Xing header, and with it the length and gapless trim.
    if (whence == SEEK_END) return AVERROR(ENOSYS);
    return static_cast<std::int64_t>(self->reader_.byte_len().value_or(0));
  }
  if (whence == AVSEEK_SIZE) {
    // Claiming a size of 0 while it is unknown breaks Ogg and MP4 probing
    // on a seekable source.
    auto len = self->reader_.byte_len();
    if (!len) return AVERROR(ENOSYS);
    return static_cast<std::int64_t>(*len);
  }
  SeekOrigin origin = SeekOrigin::Start;
  if (whence == SEEK_CUR) {
    origin = SeekOrigin::Current;
  } else if (whence == SEEK_END) {
    origin = SeekOrigin::End;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  auto res = self->reader_.seek(origin, offset);
  if (!res) {
    self->last_error_ = res.error().text;
    self->interrupted_ = res.error().kind == IoErrorKind::Interrupted;
    return io_error_code(res.error());
  }
  return static_cast<std::int64_t>(res.value());
}

}  // namespace vt
