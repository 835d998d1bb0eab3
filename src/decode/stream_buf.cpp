/*
 * Lets one thread append a track's bytes while readers, each with its own position, copy them out
 * and sleep when they run dry. Bytes, total and failure sit in one StreamInner under its lock; a
 * change to them during a transfer calls changed() and wakes the readers, which then test the
 * state again. ReadInterrupt uses the same lock and condition variable, so raising it ends a wait
 * as well.
 */
#include "decode/stream_buf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vt {

// The inner state gets only a weak reference to the holders; a strong one would keep held() true
// for as long as the buffer exists.
StreamBuf::StreamBuf() : inner_(std::make_shared<StreamInner>()), holders_(std::make_shared<StreamHolders>()) {
  inner_->holders = holders_;
}

StreamBuf::StreamBuf(std::uint64_t max_bytes) : StreamBuf() { inner_->max_bytes = max_bytes; }

StreamBuf StreamBuf::complete(std::vector<std::uint8_t> bytes) {
  StreamBuf buf;
  buf.inner_->state.total = bytes.size();
  buf.inner_->state.data = std::move(bytes);
  return buf;
}

void StreamBuf::set_total(std::uint64_t n) {
  {
    std::lock_guard guard(inner_->lock);
    inner_->state.total = n;
    inner_->changed();
  }
  inner_->wake.notify_all();
}

bool StreamBuf::push(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(inner_->lock);
  const std::uint64_t held = inner_->state.data.size();
  // Subtracting instead of adding cannot overflow, as the first test rules out held > max_bytes.
  // With a limit of 10 and 7 held, 3 more bytes fit and 4 are refused.
  if (held > inner_->max_bytes || bytes.size() > inner_->max_bytes - held) return false;
  inner_->state.data.insert(inner_->state.data.end(), bytes.begin(), bytes.end());
  inner_->changed();
  inner_->wake.notify_all();
  return true;
}

void StreamBuf::finish() {
  std::lock_guard guard(inner_->lock);
  // Overrides a total announced earlier: if 1000 bytes were expected and 900 came, a reader at 900
  // now sees the end of the track.
  inner_->state.total = inner_->state.data.size();
  inner_->changed();
  inner_->wake.notify_all();
}

void StreamBuf::fail(std::string reason) {
  std::lock_guard guard(inner_->lock);
  if (!inner_->state.failed) inner_->state.failure = std::move(reason);
  inner_->state.failed = true;
  inner_->changed();
  inner_->wake.notify_all();
}

std::string StreamBuf::failure() const {
  std::lock_guard guard(inner_->lock);
  return inner_->state.failed ? inner_->state.failure : std::string();
}

std::optional<std::vector<std::uint8_t>> StreamBuf::completed_bytes() const {
  std::lock_guard guard(inner_->lock);
  const StreamData& s = inner_->state;
  if (!s.all_here()) return std::nullopt;
  return s.data;
}

bool StreamBuf::is_complete() const {
  std::lock_guard guard(inner_->lock);
  return inner_->state.all_here();
}

bool StreamBuf::failed_before_end() const {
  std::lock_guard guard(inner_->lock);
  return inner_->state.failed && !inner_->state.all_here();
}

std::size_t StreamBuf::waiting_readers() const {
  std::lock_guard guard(inner_->lock);
  return inner_->waiting;
}

std::uint64_t StreamBuf::received_bytes() const {
  std::lock_guard guard(inner_->lock);
  return inner_->state.data.size();
}

bool StreamBuf::held() const { return !inner_->holders.expired(); }

StreamBuf StreamBuf::writer_copy() const {
  StreamBuf copy(*this);
  copy.holders_.reset();
  return copy;
}

void ReadInterrupt::set(bool raised) {
  {
    // wait() tests raised_ and goes to sleep under this lock, so the flag cannot change between
    // the two and leave the reader asleep.
    std::lock_guard guard(inner_->lock);
    raised_ = raised;
    inner_->changed();
  }
  inner_->wake.notify_all();
}

// One read or seek: whatever it waits for bytes is one wait, numbered when
// the first wait begins and over when the call returns.
class StreamReader::WaitSpan {
 public:
  explicit WaitSpan(ReadInterrupt& interrupt) : interrupt_(interrupt) {}
  ~WaitSpan() { interrupt_.current_wait_.store(0); }
  WaitSpan(const WaitSpan&) = delete;
  WaitSpan& operator=(const WaitSpan&) = delete;

 private:
  ReadInterrupt& interrupt_;
};

bool StreamReader::wait(std::unique_lock<std::mutex>& guard) {
  if (interrupt_->raised_) return false;
  // Wake-ups within one read or seek keep the number already stored. Counting starts at 1, which
  // leaves 0 to mean no wait.
  if (interrupt_->current_wait_.load() == 0) interrupt_->current_wait_.store(++interrupt_->waits_begun_);
  StreamInner& in = *buf_.inner_;
  ++in.waiting;
  // changed() sets waiting to 0, so after a real change this reader must not subtract itself
  // again. Only a wake-up without a change, such as a spurious one, leaves that to the code below.
  const std::uint64_t seen = in.changes;
  in.wake.wait(guard);
  // A change has already taken this reader off the count.
  if (in.changes == seen) --in.waiting;
  return !interrupt_->raised_;
}

bool StreamReader::gathering(const StreamData& s) const {
  if (!interrupt_->refill_.load() || s.failed) return false;
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t want = interrupt_->refill_bytes_.load();
  // The sum is capped so that it cannot wrap, then cut to the total: at position 1000 with 500
  // wanted and a total of 1200, gathering stops at 1200 bytes.
  std::uint64_t until = want > kLargest - pos_ ? kLargest : pos_ + want;
  if (s.total && *s.total < until) until = *s.total;
  return s.data.size() < until;
}

IoResult<std::size_t> StreamReader::read(std::uint8_t* dest, std::size_t capacity) {
  StreamInner& in = *buf_.inner_;
  const WaitSpan span(*interrupt_);
  std::unique_lock guard(in.lock);
  bool ran_dry = false;
  for (;;) {
    const StreamData& s = in.state;
    // Only a read that has already waited holds out for more bytes; one that finds some at once
    // takes them. A failed transfer ends the gathering, so bytes that did arrive are still handed
    // out before the error.
    if (pos_ < s.data.size() && !(ran_dry && gathering(s))) {
      const auto avail = s.data.size() - static_cast<std::size_t>(pos_);
      const std::size_t n = std::min(avail, capacity);
      if (n > 0) std::memcpy(dest, s.data.data() + pos_, n);
      pos_ += n;
      return n;
    }
    if (pos_ >= s.data.size()) {
      // Tested before the failure, so a reader that has reached a known total gets the end of the
      // track even if the transfer failed.
      if (s.total && pos_ >= *s.total) return std::size_t{0};
      if (s.failed) return IoError{IoErrorKind::Other, kErrDownloadFailed};
    }
    if (!wait(guard)) return IoError{IoErrorKind::Interrupted, kErrInterrupted};
    ran_dry = true;
  }
}

IoResult<std::uint64_t> StreamReader::seek(SeekOrigin origin, std::int64_t offset) {
  std::uint64_t base = 0;
  switch (origin) {
    case SeekOrigin::Start:
      base = 0;
      break;
    case SeekOrigin::Current:
      base = pos_;
      break;
    case SeekOrigin::End: {
      StreamInner& in = *buf_.inner_;
      const WaitSpan span(*interrupt_);
      std::unique_lock guard(in.lock);
      while (!in.state.total) {
        if (in.state.failed) return IoError{IoErrorKind::Other, kErrSizeUnknown};
        if (!wait(guard)) return IoError{IoErrorKind::Interrupted, kErrInterrupted};
      }
      base = *in.state.total;
      break;
    }
  }
  // Wrapping sum, then read as signed: anything at or past 2^63 is negative.
  const std::uint64_t candidate = base + static_cast<std::uint64_t>(offset);
  // From base 100, an offset of -30 wraps round to 70, while -101 gives 2^64 - 1, which reads as
  // -1 and is refused with pos_ unchanged. A position past the end is accepted.
  if (static_cast<std::int64_t>(candidate) < 0) {
    return IoError{IoErrorKind::InvalidInput, kErrNegativeSeek};
  }
  pos_ = candidate;
  return candidate;
}

std::optional<std::uint64_t> StreamReader::byte_len() const {
  std::lock_guard guard(buf_.inner_->lock);
  return buf_.inner_->state.total;
}

}  // namespace vt
