#pragma once
// Decodes one song from a StreamBuf while its bytes are still arriving into
// interleaved signed 16-bit samples, handed out one at a time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/stream_buf.h"

namespace vt {

class ByteDecoder;

// A decoder, or the text of why none could be made.
struct DecoderResult {
  std::unique_ptr<ByteDecoder> decoder;
  std::string error;
  explicit operator bool() const { return decoder != nullptr; }
};

struct SeekError {
  std::string text;
};

class ByteDecoder {
 public:
  using Duration = std::chrono::nanoseconds;

  // Opens a new reader at byte 0 of `buf` and decodes the first packet.
  // Blocks until enough of the song has arrived (or the download ended).
  static DecoderResult new_stream(StreamBuf buf);
  static DecoderResult from_media_source(StreamReader source);

  ~ByteDecoder();
  ByteDecoder(const ByteDecoder&) = delete;
  ByteDecoder& operator=(const ByteDecoder&) = delete;

  // Replaces the samples with the next packet's; false at the end or on an
  // error (after skipping up to three malformed packets).
  bool decode_next_packet();

  // The next sample, or nothing at the end of the stream.
  std::optional<std::int16_t> next() {
    std::int16_t s = 0;
    if (next_into(s)) return s;
    return std::nullopt;
  }
  // The same for the per-sample path: false at the end of the stream.
  bool next_into(std::int16_t& out) {
    if (read_index_ >= sample_count_ && !decode_next_packet()) return false;
    if (read_index_ >= sample_count_) return false;  // a packet without samples
    out = samples_[read_index_++];
    return true;
  }

  // Samples left before the format may change.
  std::size_t current_frame_len() const {
    return sample_count_ > read_index_ ? sample_count_ - read_index_ : 0;
  }
  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint32_t channel_mask() const { return channel_mask_; }
  std::optional<Duration> total_duration() const { return total_duration_; }
  // No length yet, but the end of the file may declare one (the last Ogg
  // page): the song was opened before its download had completed.
  bool total_pending() const { return total_pending_; }
  // Reads the length from the end of the file once the download has
  // completed, for a song opened before it did.
  void learn_total_duration();

  // Moves to `pos` (frame-exact), keeping the channel of the next sample.
  // On failure nothing changes. Also starts afresh after an interrupted read.
  std::optional<SeekError> try_seek(Duration pos);
  // Raised from another thread, makes a read that waits for bytes give up:
  // decoding then stops until the next seek.
  const std::shared_ptr<ReadInterrupt>& read_interrupt() const;

 private:
  struct Av;
  ByteDecoder();
  bool decode_into_buffer(std::string* error, bool at_start);
  // The next packet from the container, as av_read_frame gives it.
  int read_packet();
  bool convert_frame();

  std::unique_ptr<Av> av_;
  std::vector<std::int16_t> samples_;
  std::size_t sample_count_ = 0;
  std::optional<Duration> total_duration_;
  // No length yet, but the end of the file may still declare one.
  bool total_pending_ = false;
  std::size_t read_index_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint32_t channel_mask_ = 0;
  std::uint16_t channels_ = 0;  // bits set in channel_mask_
  std::uint32_t track_id_ = 0;
};

// Where a seek to `pos` lands on a track of `total`: at or past the end,
// 100 ms before it (0 on a shorter track); below 0, at 0; with no known
// total, at `pos`.
ByteDecoder::Duration seek_landing(ByteDecoder::Duration pos, std::optional<ByteDecoder::Duration> total);

// The length the container of a complete buffer declares; nothing while
// bytes are missing or when it declares none.
std::optional<ByteDecoder::Duration> declared_total_duration(const StreamBuf& buf);

}  // namespace vt
