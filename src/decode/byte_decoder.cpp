#include "decode/byte_decoder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "decode/av_handles.h"
#include "decode/avio_source.h"
#include "decode/flac_frames.h"
#include "decode/song_container.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace vt {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr int kMaxMalformed = 3;
constexpr std::int64_t kNsPerSec = 1'000'000'000;

bool same_layout(const AVChannelLayout& a, const AVChannelLayout& b) {
  return av_channel_layout_compare(&a, &b) == 0;
}

// A layout FFmpeg can convert with: the frame's own when it names its
// channels, otherwise the usual one for that many channels.
AVChannelLayout usable_layout(const AVChannelLayout& in) {
  AVChannelLayout out{};
  if (in.order == AV_CHANNEL_ORDER_NATIVE) {
    av_channel_layout_copy(&out, &in);
  } else {
    av_channel_layout_default(&out, in.nb_channels);
  }
  return out;
}

// Decoding starts this many samples before a seek target, for codecs whose
// first frames after a jump depend on earlier ones (bit reservoir, overlap).
std::int64_t preroll_samples(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
      return 4608;
    case AV_CODEC_ID_VORBIS:
      return 2048;
    case AV_CODEC_ID_AAC:
      return 1152;
    default:
      return 0;
  }
}

std::optional<ByteDecoder::Duration> duration_of(std::int64_t frames, AVRational tb) {
  if (frames == AV_NOPTS_VALUE || frames < 0 || tb.num <= 0 || tb.den <= 0) return std::nullopt;
  const auto scaled = static_cast<u128>(frames) * static_cast<unsigned>(tb.num);
  const auto den = static_cast<u128>(tb.den);
  u128 secs = scaled / den;
  const double frac = static_cast<double>(scaled % den) / static_cast<double>(tb.den);
  // Truncated to nanoseconds; a fraction that rounds up to a whole second
  // carries into the seconds.
  double ns_f = frac * 1e9;
  std::uint64_t nanos = 0;
  if (ns_f > 0) {
    nanos = ns_f >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(ns_f);
  }
  secs += nanos / kNsPerSec;
  nanos %= kNsPerSec;
  constexpr auto kMax = std::numeric_limits<ByteDecoder::Duration::rep>::max();
  if (secs > static_cast<u128>(kMax / kNsPerSec)) return ByteDecoder::Duration::max();
  const auto total = static_cast<u128>(secs) * kNsPerSec + nanos;
  if (total > static_cast<u128>(kMax)) return ByteDecoder::Duration::max();
  return ByteDecoder::Duration{static_cast<ByteDecoder::Duration::rep>(total)};
}

// The length a container declares for the stream of `frames` in `tb`, or
// for the whole file (Matroska declares only that).
std::optional<ByteDecoder::Duration> declared_duration(std::int64_t frames, AVRational tb, std::int64_t whole) {
  if (frames != AV_NOPTS_VALUE) return duration_of(frames, tb);
  if (whole != AV_NOPTS_VALUE) return duration_of(whole, AVRational{1, AV_TIME_BASE});
  return std::nullopt;
}

// The container reader over `source`, recognised by content only (no file
// name, no MIME type); on failure the reason, read error first.
struct OpenedContainer {
  av::FormatPtr fmt;
  const AVInputFormat* input = nullptr;
  std::string error;
};

// The library's text for a failed read, or the reader's own when the bytes
// themselves could not be had.
std::string read_error_text(const AvioSource& source, int code) {
  if (code != AVERROR_EOF && !source.last_error().empty()) return source.last_error();
  return av::error_text(code);
}

// Opens `input` over the source's I/O context, confined to the song's own
// bytes; 0 or FFmpeg's error code.
int open_confined(AvioSource& source, const AVInputFormat& input, av::FormatPtr& out) {
  av::FormatPtr guarded(avformat_alloc_context());
  if (!guarded) return AVERROR(ENOMEM);
  int r = confine_to_song(*guarded, *source.interrupt());
  if (r < 0) return r;
  AVFormatContext* raw = guarded.release();
  raw->pb = source.context();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  r = avformat_open_input(&raw, "", &input, nullptr);
  // avformat_open_input frees the context on failure.
  if (r >= 0) out.reset(raw);
  return r;
}

OpenedContainer open_container(AvioSource& source) {
  auto read_error = [&source](int code) { return read_error_text(source, code); };
  AVIOContext* pb = source.context();
  if (pb == nullptr) return {nullptr, nullptr, av::error_text(AVERROR(ENOMEM))};
  const AVInputFormat* input = nullptr;
  int r = av_probe_input_buffer2(pb, &input, "", nullptr, 0, 0);
  if (r < 0 || input == nullptr) return {nullptr, nullptr, read_error(r < 0 ? r : AVERROR_INVALIDDATA)};
  // Content that only some other demuxer claims is no song, however well
  // it matches.
  if (!is_song_container(*input)) return {nullptr, nullptr, av::error_text(AVERROR_INVALIDDATA)};
  av::FormatPtr fmt;
  r = open_confined(source, *input, fmt);
  if (r == AVERROR_INVALIDDATA && pb->seekable == 0 && std::strcmp(input->name, "caf") == 0) {
    // A CAF file whose packet table follows its audio cannot be read from
    // the head of its download: it is opened again, waiting for the table
    // to arrive, rather than refused.
    source.opened();
    source.clear_error();
    const std::int64_t start = avio_seek(pb, 0, SEEK_SET);
    r = start < 0 ? static_cast<int>(start) : open_confined(source, *input, fmt);
  }
  if (r < 0) return {nullptr, nullptr, read_error(r)};
  return {std::move(fmt), input, {}};
}

// The first audio stream whose codec is known, or -1.
int first_audio_stream(const AVFormatContext& fmt) {
  for (unsigned i = 0; i < fmt.nb_streams; ++i) {
    const AVCodecParameters* par = fmt.streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) return static_cast<int>(i);
  }
  return -1;
}

// About a second of the song in bytes: what a read that ran dry gathers
// before the song sounds again. Best the file's length over the song's;
// else the bit rate the container or the stream declares; else that of
// 16-bit samples, more than most compressed songs need.
std::uint64_t bytes_per_second(std::optional<std::uint64_t> file_bytes, std::optional<std::chrono::nanoseconds> length,
                               const AVFormatContext& fmt, const AVCodecContext& codec) {
  if (file_bytes && length && length->count() > 0) {
    return static_cast<std::uint64_t>(static_cast<double>(*file_bytes) * 1e9 / static_cast<double>(length->count()));
  }
  const std::int64_t bits = fmt.bit_rate > 0 ? fmt.bit_rate : codec.bit_rate;
  if (bits > 0) return static_cast<std::uint64_t>(bits) / 8;
  const int rate = std::max(codec.sample_rate, 0);
  const int channels = std::max(codec.ch_layout.nb_channels, 0);
  return static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(channels) * 2;
}

// The largest block size of a FLAC stream information block, by which a
// fixed-block-size stream numbers its frames.
std::uint32_t flac_block_size(const AVCodecParameters& par) {
  const std::uint8_t* info = par.extradata;
  int size = par.extradata_size;
  if (size >= 42 && std::memcmp(info, "fLaC", 4) == 0) {
    info += 8;
    size -= 8;
  }
  if (info == nullptr || size < 34) return 0;
  return static_cast<std::uint32_t>(info[2] << 8 | info[3]);
}

}  // namespace

struct ByteDecoder::Av {
  std::unique_ptr<AvioSource> source;
  av::FormatPtr fmt;
  av::CodecPtr codec;
  av::FramePtr frame;
  av::PacketPtr pkt;
  av::SwrPtr swr;
  // What `swr` was set up for.
  AVSampleFormat swr_format = AV_SAMPLE_FMT_NONE;
  AVChannelLayout swr_layout{};
  int swr_rate = 0;
  int stream_index = -1;
  AVRational time_base{0, 1};
  // FLAC is cut into frames here rather than by FFmpeg's parser (see
  // flac_frames.h); raw pieces of the file come from the demuxer.
  std::optional<FlacFrames> flac;
  av::PacketPtr raw;
  // MP4 declares its end padding only through the track's duration, which
  // FFmpeg does not apply; the decoder stops there itself.
  bool trim_end = false;
  std::int64_t end_duration = 0;
  bool draining = false;
  std::int64_t last_frame_ts = AV_NOPTS_VALUE;

  ~Av() { av_channel_layout_uninit(&swr_layout); }

  AVStream* stream() const { return fmt->streams[stream_index]; }
  std::int64_t start_time() const {
    const auto st = stream()->start_time;
    return st == AV_NOPTS_VALUE ? 0 : st;
  }
  std::string read_error(int code) const { return read_error_text(*source, code); }
};

ByteDecoder::ByteDecoder() : av_(std::make_unique<Av>()) {}
ByteDecoder::~ByteDecoder() = default;

DecoderResult ByteDecoder::new_stream(StreamBuf buf) {
  return from_media_source(StreamReader(std::move(buf)));
}

DecoderResult ByteDecoder::from_media_source(StreamReader source) {
  // Failures are reported through the returned texts; FFmpeg's own chatter
  // on standard error is not wanted.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  std::unique_ptr<ByteDecoder> dec(new ByteDecoder());
  Av& av = *dec->av_;
  // Only a file that is whole from the start has its end looked at while
  // opening; a download may complete meanwhile, after that chance.
  const bool whole_file = source.buffer().is_complete();
  av.source = std::make_unique<AvioSource>(std::move(source));
  OpenedContainer opened = open_container(*av.source);
  if (!opened.fmt) return {nullptr, "unrecognized audio format: " + opened.error};
  av.fmt = std::move(opened.fmt);
  const AVInputFormat* input = opened.input;
  // Tags and cover art found while probing are not used.
  av_dict_free(&av.fmt->metadata);
  // Only lengths the container declares count; FFmpeg's later guesses from
  // the bit rate do not.
  std::vector<std::int64_t> declared;
  for (unsigned i = 0; i < av.fmt->nb_streams; ++i) declared.push_back(av.fmt->streams[i]->duration);
  const std::int64_t declared_whole = av.fmt->duration;
  // Stream information fills in what raw streams (ADTS) leave to the parser,
  // so that their packets carry timestamps and can be sought. One packet
  // with a timestamp is enough to start from: FFmpeg's default of fifty
  // holds up a WAV file on a slow network for a second or more. Raw ADTS
  // keeps the fifty, as seeking in it needs them. FLAC needs none of it: its
  // stream information block says everything, and its frames are cut here.
  if (std::strcmp(input->name, "aac") != 0) av.fmt->max_ts_probe = 1;
  const bool flac = std::strcmp(input->name, "flac") == 0;
  int r = 0;
  if (flac) {
    av.fmt->flags |= AVFMT_FLAG_NOPARSE;
  } else {
    r = avformat_find_stream_info(av.fmt.get(), nullptr);
  }
  if (r < 0) return {nullptr, "unrecognized audio format: " + av.read_error(r)};
  // The head was enough; seeks may wait for their bytes from here on.
  av.source->opened();

  av.stream_index = first_audio_stream(*av.fmt);
  for (unsigned i = 0; i < av.fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != av.stream_index) av.fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  if (av.stream_index < 0) return {nullptr, "no supported audio track"};
  AVStream* st = av.stream();
  dec->track_id_ = static_cast<std::uint32_t>(st->id);
  av.time_base = st->time_base;

  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) {
    return {nullptr, "unsupported codec: " + av::error_text(AVERROR_DECODER_NOT_FOUND)};
  }
  av.codec.reset(avcodec_alloc_context3(codec));
  if (!av.codec) return {nullptr, "unsupported codec: " + av::error_text(AVERROR(ENOMEM))};
  r = avcodec_parameters_to_context(av.codec.get(), st->codecpar);
  if (r >= 0) {
    av.codec->pkt_timebase = st->time_base;
    r = avcodec_open2(av.codec.get(), codec, nullptr);
  }
  if (r < 0) return {nullptr, "unsupported codec: " + av::error_text(r)};

  const std::int64_t frames = declared[static_cast<std::size_t>(av.stream_index)];
  dec->total_duration_ = declared_duration(frames, st->time_base, declared_whole);
  // A length that only the end of the file gives (the last Ogg page) is read
  // once the download has completed.
  dec->total_pending_ = !dec->total_duration_ && !whole_file;
  av.source->interrupt()->set_refill_bytes(
      bytes_per_second(av.source->byte_len(), dec->total_duration_, *av.fmt, *av.codec));
  av.trim_end = (input->flags & AVFMT_NOTIMESTAMPS) == 0 && std::strstr(input->name, "mp4") != nullptr &&
                frames != AV_NOPTS_VALUE && frames > 0;

  av.end_duration = frames;
  if (flac) {
    av.flac.emplace(flac_block_size(*st->codecpar));
    av.raw.reset(av_packet_alloc());
    if (!av.raw) return {nullptr, "decode failed: " + av::error_text(AVERROR(ENOMEM))};
  }
  av.frame.reset(av_frame_alloc());
  av.pkt.reset(av_packet_alloc());
  if (!av.frame || !av.pkt) return {nullptr, "decode failed: " + av::error_text(AVERROR(ENOMEM))};

  std::string error;
  if (!dec->decode_into_buffer(&error, true)) return {nullptr, error};
  return {std::move(dec), {}};
}

bool ByteDecoder::decode_next_packet() { return decode_into_buffer(nullptr, false); }

int ByteDecoder::read_packet() {
  Av& av = *av_;
  if (!av.flac) return av_read_frame(av.fmt.get(), av.pkt.get());
  for (;;) {
    int r = 0;
    auto frame = av.flac->next(false);
    if (!frame) {
      r = av_read_frame(av.fmt.get(), av.raw.get());
      // Interrupted: what the cutter holds is no frame's end, and the seek
      // that follows starts it afresh.
      if (r < 0 && av.source->interrupted()) return r;
      if (r >= 0) {
        // An embedded cover arrives as a packet of its own stream; its bytes
        // may hold what looks like a frame, so only the audio is cut.
        if (av.raw->stream_index == av.stream_index) {
          av.flac->push(av.raw->data, static_cast<std::size_t>(av.raw->size));
        }
        av_packet_unref(av.raw.get());
        continue;
      }
      frame = av.flac->next(true);
      if (!frame) return r;
    }
    r = av_new_packet(av.pkt.get(), static_cast<int>(frame->bytes.size()));
    if (r < 0) return r;
    std::memcpy(av.pkt->data, frame->bytes.data(), frame->bytes.size());
    av.pkt->stream_index = av.stream_index;
    av.pkt->pts = av.start_time() + frame->first_sample;
    av.pkt->dts = av.pkt->pts;
    return 0;
  }
}

// Feeds packets of the chosen track to the codec until it yields a frame.
// During construction (`at_start`) failures are described in `error`.
bool ByteDecoder::decode_into_buffer(std::string* error, bool at_start) {
  Av& av = *av_;
  int malformed = 0;
  int read_failure = 0;
  auto fail = [&](const std::string& prefix, const std::string& text) {
    if (at_start && error != nullptr) *error = prefix + text;
    return false;
  };
  for (;;) {
    int r = avcodec_receive_frame(av.codec.get(), av.frame.get());
    if (r == 0) {
      const bool got = convert_frame();
      av_frame_unref(av.frame.get());
      if (!got) return fail("empty audio stream: ", av::error_text(AVERROR_EOF));
      return true;
    }
    if (r == AVERROR_EOF) {
      return fail("empty audio stream: ", av.read_error(read_failure != 0 ? read_failure : r));
    }
    if (r == AVERROR_INVALIDDATA) {
      if (++malformed > kMaxMalformed) return fail("decode failed: ", av::error_text(r));
      continue;
    }
    if (r != AVERROR(EAGAIN)) return fail("decode failed: ", av::error_text(r));
    if (av.draining) return fail("empty audio stream: ", av::error_text(AVERROR_EOF));

    r = read_packet();
    // Given up for a seek that follows: the codec's leftovers belong to the
    // place left behind and are flushed by that seek.
    if (r < 0 && av.source->interrupted()) return fail("decode failed: ", av.read_error(r));
    if (r < 0) {
      // End of the stream, a failed download or a damaged container: let the
      // codec give up what it still holds, then stop.
      read_failure = r;
      av.draining = true;
      avcodec_send_packet(av.codec.get(), nullptr);
      continue;
    }
    if (av.pkt->stream_index != av.stream_index) {
      av_packet_unref(av.pkt.get());
      continue;
    }
    r = avcodec_send_packet(av.codec.get(), av.pkt.get());
    av_packet_unref(av.pkt.get());
    if (r == AVERROR_INVALIDDATA) {
      if (++malformed > kMaxMalformed) return fail("decode failed: ", av::error_text(r));
      continue;
    }
    if (r < 0 && r != AVERROR(EAGAIN)) return fail("decode failed: ", av::error_text(r));
  }
}

// Converts the frame in `av.frame` to interleaved s16 in `samples_`. False
// when the frame lies wholly past the declared end of the track.
bool ByteDecoder::convert_frame() {
  Av& av = *av_;
  AVFrame* f = av.frame.get();
  std::int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = f->pts;
  av.last_frame_ts = ts;

  int frames = f->nb_samples;
  if (av.trim_end && ts != AV_NOPTS_VALUE && f->sample_rate > 0) {
    const std::int64_t end = av.start_time() + av.end_duration;
    if (ts >= end) return false;
    const std::int64_t keep = av_rescale_q(end - ts, av.time_base, AVRational{1, f->sample_rate});
    if (keep <= 0) return false;
    if (keep < frames) frames = static_cast<int>(keep);
  }

  AVChannelLayout layout = usable_layout(f->ch_layout);
  const auto format = static_cast<AVSampleFormat>(f->format);
  if (!av.swr || av.swr_format != format || av.swr_rate != f->sample_rate ||
      !same_layout(av.swr_layout, layout)) {
    SwrContext* raw = nullptr;
    int r = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, f->sample_rate, &layout, format,
                                f->sample_rate, 0, nullptr);
    av::SwrPtr swr(raw);
    if (r < 0 || swr_init(swr.get()) < 0) {
      av_channel_layout_uninit(&layout);
      return false;
    }
    av.swr = std::move(swr);
    av.swr_format = format;
    av.swr_rate = f->sample_rate;
    av_channel_layout_uninit(&av.swr_layout);
    av_channel_layout_copy(&av.swr_layout, &layout);
  }

  const int ch = layout.nb_channels;
  sample_rate_ = static_cast<std::uint32_t>(f->sample_rate);
  channel_mask_ = layout.order == AV_CHANNEL_ORDER_NATIVE
                      ? static_cast<std::uint32_t>(layout.u.mask)
                      : (ch >= 32 ? 0xFFFFFFFFu : (1u << ch) - 1u);
  channels_ = static_cast<std::uint16_t>(std::popcount(channel_mask_));
  av_channel_layout_uninit(&layout);

  const auto needed = static_cast<std::size_t>(frames) * static_cast<std::size_t>(ch);
  if (samples_.size() < needed) samples_.resize(needed);
  auto* out = reinterpret_cast<std::uint8_t*>(samples_.data());
  const int converted =
      frames > 0 ? swr_convert(av.swr.get(), &out, frames,
                               const_cast<const std::uint8_t**>(f->extended_data), frames)
                 : 0;
  sample_count_ = converted > 0 ? static_cast<std::size_t>(converted) * static_cast<std::size_t>(ch) : 0;
  read_index_ = 0;
  return true;
}

ByteDecoder::Duration seek_landing(ByteDecoder::Duration pos, std::optional<ByteDecoder::Duration> total) {
  using Duration = ByteDecoder::Duration;
  if (pos < Duration::zero()) pos = Duration::zero();
  if (total && pos >= *total) {
    constexpr Duration kBackOff = std::chrono::milliseconds(100);
    pos = *total >= kBackOff ? *total - kBackOff : Duration::zero();
  }
  return pos;
}

std::optional<ByteDecoder::Duration> declared_total_duration(const StreamBuf& buf) {
  if (!buf.is_complete()) return std::nullopt;
  AvioSource source{StreamReader(buf)};
  OpenedContainer opened = open_container(source);
  if (!opened.fmt) return std::nullopt;
  const int index = first_audio_stream(*opened.fmt);
  if (index < 0) return std::nullopt;
  const AVStream* st = opened.fmt->streams[index];
  return declared_duration(st->duration, st->time_base, opened.fmt->duration);
}

void ByteDecoder::learn_total_duration() {
  if (!total_pending_ || !av_->source->buffer().is_complete()) return;
  total_pending_ = false;
  total_duration_ = declared_total_duration(av_->source->buffer());
}

const std::shared_ptr<ReadInterrupt>& ByteDecoder::read_interrupt() const { return av_->source->interrupt(); }

std::optional<SeekError> ByteDecoder::try_seek(Duration pos) {
  Av& av = *av_;
  av.source->clear_error();
  learn_total_duration();
  pos = seek_landing(pos, total_duration_);
  const std::uint16_t ch_now = channels();
  const std::size_t count = ch_now == 0 ? 1 : ch_now;
  const std::size_t phase = read_index_ % count;

  // The target as whole seconds and a fraction, then in frames of the
  // decoded rate.
  const auto ns = pos.count();
  const double x = static_cast<double>(ns / kNsPerSec) + static_cast<double>(ns % kNsPerSec) / 1e9;
  const double whole_d = std::trunc(x);
  const std::uint64_t whole = whole_d >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(whole_d);
  const double frac = x - whole_d;
  const std::int64_t rate = sample_rate_ > 0 ? sample_rate_ : 1;
  // The fraction is rounded to the nearest frame: 2.9 s is frame 127,890 at
  // 44.1 kHz, not one before it because 0.9 has no exact double.
  const auto whole_frames = static_cast<u128>(whole) * static_cast<unsigned>(rate) +
                            static_cast<std::uint64_t>(std::llround(frac * static_cast<double>(rate)));
  const std::int64_t required = whole_frames > static_cast<u128>(INT64_MAX / 2)
                                    ? INT64_MAX / 2
                                    : static_cast<std::int64_t>(whole_frames);

  const AVRational frame_tb{1, static_cast<int>(rate)};
  const std::int64_t start = av.start_time();
  // May lie before the start: AAC's priming packet sits at a negative time.
  const std::int64_t from = required - preroll_samples(av.codec->codec_id);
  std::int64_t target = start + av_rescale_q(from, frame_tb, av.time_base);
  int r = av_seek_frame(av.fmt.get(), av.stream_index, target, AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    // Some demuxers refuse a point before the first packet, and near the end
    // some find none after the target; the start, or one second earlier,
    // works, and the frames up to the target are skipped below.
    if (target < start) {
      const AVIndexEntry* first = avformat_index_get_entry(av.stream(), 0);
      target = first != nullptr ? std::min(first->timestamp, start) : start;
    } else {
      target = std::max(start, target - av_rescale_q(1, AVRational{1, 1}, av.time_base));
    }
    r = av_seek_frame(av.fmt.get(), av.stream_index, target, AVSEEK_FLAG_BACKWARD);
  }
  if (r < 0) return SeekError{av::error_text(r)};

  avcodec_flush_buffers(av.codec.get());
  if (av.flac) av.flac->reset();
  av.draining = false;
  sample_count_ = 0;
  read_index_ = 0;
  if (!decode_next_packet()) return std::nullopt;

  std::int64_t skip = 0;
  if (av.last_frame_ts != AV_NOPTS_VALUE) {
    const std::int64_t actual = av_rescale_q(av.last_frame_ts - start, av.time_base, frame_tb);
    skip = std::max<std::int64_t>(required - actual, 0);
  }
  for (;;) {
    const std::size_t chans = std::max<std::size_t>(channels(), 1);
    const auto frames = static_cast<std::int64_t>(sample_count_ / chans);
    if (skip < frames) {
      read_index_ = static_cast<std::size_t>(skip) * chans + std::min(phase, chans - 1);
      return std::nullopt;
    }
    skip -= frames;
    read_index_ = sample_count_;  // this packet lies wholly before the target
    if (!decode_next_packet()) return std::nullopt;
  }
}

}  // namespace vt
