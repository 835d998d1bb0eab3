/*
 * Ties each FFmpeg object to the library call that frees it, through stateless deleters that
 * unique_ptr runs only on non-null pointers, and turns error codes into text.
 */
#pragma once
// Owning handles for the FFmpeg objects the decoder holds.
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace vt::av {

struct FormatCloser {
  // Closing leaves an I/O context flagged as custom alone, so AvioSource still frees its own; the
  // call nulls only the local copy of the pointer.
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecCloser {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
  void operator()(SwrContext* p) const { swr_free(&p); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// FFmpeg's text for an error code.
inline std::string error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // The result can be ignored, since a code FFmpeg does not know still gets a generic text.
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace vt::av
