/*
 * Collects pushed bytes in buf_ and cuts them into FLAC frames. next() drops what precedes the
 * first valid header, then scans for a second header up to which the frame's CRC-16 holds. When no
 * end is found yet, the bytes stay and search_from_ remembers where to go on. It is an offset into
 * buf_, so each removal from the front has to shift or clear it.
 */
#include "decode/flac_frames.h"

#include <algorithm>

extern "C" {
#include <libavutil/crc.h>
}

namespace vt {

namespace {

enum class HeaderCheck { Valid, Invalid, Incomplete };

struct Header {
  HeaderCheck check = HeaderCheck::Invalid;
  bool variable_block_size = false;
  std::uint64_t number = 0;  // frame number, or sample number when variable
};

// Reads a frame header at `p` (`avail` bytes there) and checks its CRC-8.
Header read_header(const std::uint8_t* p, std::size_t avail) {
  Header h;
  // Fewer than four bytes count as incomplete whatever they hold, so next() keeps such a tail
  // until more arrive.
  if (avail < 4) {
    h.check = HeaderCheck::Incomplete;
    return h;
  }
  if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return h;
  const unsigned block_code = p[2] >> 4;
  const unsigned rate_code = p[2] & 0x0F;
  const unsigned channels_code = p[3] >> 4;
  const unsigned size_code = (p[3] >> 1) & 0x07;
  if (block_code == 0 || rate_code == 15 || channels_code > 10 || size_code == 3 || (p[3] & 1) != 0) return h;
  h.variable_block_size = (p[1] & 1) != 0;

  std::size_t at = 4;
  if (avail <= at) {
    h.check = HeaderCheck::Incomplete;
    return h;
  }
  // The number, UTF-8 style: the first byte's leading ones give the length
  // (none: one byte; two to seven: that many bytes).
  const std::uint8_t lead = p[at];
  std::size_t ones = 0;
  while (ones < 8 && (lead & (0x80u >> ones)) != 0) ++ones;
  if (ones == 1 || ones == 8) return h;
  const std::size_t extra = ones == 0 ? 0 : ones - 1;
  // Keeps the lead byte's payload bits: for C4 80, ones is 2, the mask 0x1F leaves 4, and the loop
  // below makes (4 << 6) | 0 = 256.
  std::uint64_t number = lead & (0x7Fu >> ones);
  ++at;
  // Bytes needed after the lead byte, checked before any is read: one continuation byte,
  // block_code 7 and rate_code 12 give 1 + 2 + 1 + 1 = 5.
  const std::size_t tail = extra + (block_code == 6 ? 1 : block_code == 7 ? 2 : 0) +
                           (rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0) + 1;
  if (avail < at + tail) {
    h.check = HeaderCheck::Incomplete;
    return h;
  }
  for (std::size_t i = 0; i < extra; ++i, ++at) {
    if ((p[at] & 0xC0) != 0x80) return h;
    number = (number << 6) | (p[at] & 0x3Fu);
  }
  at += tail - extra;  // block size, sample rate and the checksum itself
  // Running the CRC over the header together with its stored checksum byte leaves 0 when they
  // agree.
  if (av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, p, at) != 0) return h;
  h.number = number;
  h.check = HeaderCheck::Valid;
  return h;
}

bool frame_checksum_holds(const std::uint8_t* p, std::size_t len) {
  return len > 2 && av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, p, len) == 0;
}

}  // namespace

void FlacFrames::push(const std::uint8_t* data, std::size_t len) { buf_.insert(buf_.end(), data, data + len); }

void FlacFrames::reset() {
  buf_.clear();
  search_from_ = 0;
}

std::optional<FlacFrames::Frame> FlacFrames::next(bool at_end) {
  // The frame starts at the first valid header; anything before it is what
  // is left of a frame cut by a seek.
  std::size_t start = 0;
  Header first;
  for (; start < buf_.size(); ++start) {
    first = read_header(buf_.data() + start, buf_.size() - start);
    if (first.check != HeaderCheck::Invalid) break;
  }
  if (start > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start));
    search_from_ = search_from_ > start ? search_from_ - start : 0;
  }
  if (buf_.empty() || first.check != HeaderCheck::Valid) {
    if (at_end) buf_.clear();
    return std::nullopt;
  }

  auto take = [&](std::size_t len) {
    Frame f;
    f.bytes.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len));
    // Frame 10 of a stream with fixed blocks of 4096 starts at sample 40960; a variable stream's
    // number already is the sample position.
    f.first_sample = static_cast<std::int64_t>(first.variable_block_size ? first.number
                                                                          : first.number * fixed_block_size_);
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len));
    search_from_ = 0;
    return f;
  };

  for (std::size_t at = std::max<std::size_t>(search_from_, 1); at + 1 < buf_.size(); ++at) {
    if (buf_[at] != 0xFF || (buf_[at + 1] & 0xFE) != 0xF8) continue;
    const Header h = read_header(buf_.data() + at, buf_.size() - at);
    if (h.check == HeaderCheck::Incomplete) {
      // More bytes may complete this header, so the next call looks here again. With at_end none
      // will, and the whole buffer is one frame if its checksum holds.
      search_from_ = at;
      return at_end && frame_checksum_holds(buf_.data(), buf_.size()) ? std::optional(take(buf_.size()))
                                                                        : std::nullopt;
    }
    if (h.check == HeaderCheck::Valid && h.variable_block_size == first.variable_block_size &&
        frame_checksum_holds(buf_.data(), at)) {
      return take(at);
    }
  }
  // The last byte is looked at again, as it may be an 0xFF whose second sync byte has not arrived:
  // 100 bytes resume at 99.
  search_from_ = std::max<std::size_t>(buf_.size(), 2) - 1;
  if (at_end && !buf_.empty()) return take(buf_.size());
  return std::nullopt;
}

}  // namespace vt
