#include "decode/song_container.h"

#include <array>
#include <string>
#include <string_view>

#include "decode/stream_buf.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace vt {

namespace {

// FFmpeg's names of the demuxers for the containers music libraries keep
// songs in: MP3, Ogg, FLAC, MP4/M4A, ADTS AAC, WAV, Matroska/WebM, AIFF,
// WavPack, ASF (WMA), CAF, Sun AU, Wave64, TTA, AC-3, E-AC-3, Monkey's
// Audio, Musepack (SV7 and SV8), DSF and IFF (DSDIFF). Each reads one
// file's own bytes and opens nothing else; FFmpeg has a decoder for what
// each holds.
constexpr std::array<std::string_view, 21> kSongDemuxers = {
    "mp3", "ogg", "flac", "mov,mp4,m4a,3gp,3g2,mj2", "aac", "wav", "matroska,webm",
    "aiff", "wv", "asf", "caf", "au", "w64", "tta", "ac3", "eac3", "ape", "mpc", "mpc8", "dsf", "iff",
};

std::string format_whitelist() {
  std::string list;
  for (auto name : kSongDemuxers) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

// Every nested open (a segment, a playlist entry, a referenced file) is
// refused; the song is its own bytes only.
int refuse_nested_open(AVFormatContext* /*ctx*/, AVIOContext** /*pb*/, const char* /*url*/, int /*flags*/,
                       AVDictionary** /*options*/) {
  return AVERROR(EPERM);
}

int interrupt_raised(void* opaque) { return static_cast<const ReadInterrupt*>(opaque)->raised() ? 1 : 0; }

// Replaces an FFmpeg-owned string field with a copy of `value`.
int set_string(char*& field, const std::string& value) {
  av_freep(&field);
  field = av_strdup(value.c_str());
  return field == nullptr ? AVERROR(ENOMEM) : 0;
}

}  // namespace

bool is_song_container(const AVInputFormat& format) {
  for (auto name : kSongDemuxers) {
    if (format.name != nullptr && name == format.name) return true;
  }
  return false;
}

int confine_to_song(AVFormatContext& ctx, const ReadInterrupt& interrupt) {
  // FFmpeg checks the demuxer it is given against this list itself.
  int r = set_string(ctx.format_whitelist, format_whitelist());
  // An empty list matches no protocol: what demuxers open without going
  // through io_open (DASH's segments, SDP's RTP ports) fails as well.
  if (r == 0) r = set_string(ctx.protocol_whitelist, "");
  if (r < 0) return r;
  // Nothing is ever opened through io_open, so FFmpeg's default closing
  // counterpart stays: it never has anything to close.
  ctx.io_open = &refuse_nested_open;
  ctx.interrupt_callback.callback = &interrupt_raised;
  ctx.interrupt_callback.opaque = const_cast<ReadInterrupt*>(&interrupt);
  return 0;
}

}  // namespace vt
