#pragma once
// One track's bytes as they arrive from the server (or whole, from the track
// cache), shared between the download, the preloaded slot and every decoder
// reading it. Readers wait for bytes that have not arrived yet.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vt {

enum class IoErrorKind { Other, InvalidInput, Interrupted };

// A reader's failure. Never the end of the track: the end is a read of 0.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
};

template <typename T>
class IoResult {
 public:
  IoResult(T value) : v_(std::move(value)) {}        // NOLINT: implicit on purpose
  IoResult(IoError error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }
  const IoError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, IoError> v_;
};

inline constexpr const char* kErrDownloadFailed = "track download failed";
inline constexpr const char* kErrSizeUnknown = "size unknown";
inline constexpr const char* kErrNegativeSeek = "negative seek";
inline constexpr const char* kErrInterrupted = "read interrupted";

// The most a buffer takes: a longer track could not stay in the track cache
// either, and a server that keeps sending cannot fill the memory.
inline constexpr std::uint64_t kMaxTrackBytes = std::uint64_t{2} << 30;

struct StreamData {
  std::optional<std::uint64_t> total;
  std::vector<std::uint8_t> data;
  bool failed = false;
  // Why the transfer failed, as the user may read it; empty if not said.
  std::string failure;

  bool all_here() const { return total && data.size() >= *total; }
};

// Shared by the copies of a buffer that mean to read it; the writer's own
// copy has no share (see StreamBuf::held).
struct StreamHolders {};

struct StreamInner {
  std::mutex lock;
  std::condition_variable wake;
  StreamData state;
  // Set once, when the buffer is made; expired once only the writer's copies
  // are left.
  std::weak_ptr<const StreamHolders> holders;
  // Readers inside a wait for bytes that have looked at the buffer since
  // its last change, for tests that must know one waits for good.
  std::size_t waiting = 0;
  // Counts the changes that wake the readers.
  std::uint64_t changes = 0;

  // Under `lock`: every waiting reader is woken and looks again.
  void changed() {
    ++changes;
    waiting = 0;
  }
  std::uint64_t max_bytes = kMaxTrackBytes;
};

// Shared handle: copies refer to the same bytes; the last copy frees them.
class StreamBuf {
 public:
  // An empty buffer for a download: no total, no bytes, not failed; it
  // takes at most `max_bytes`.
  StreamBuf();
  explicit StreamBuf(std::uint64_t max_bytes);
  // A complete buffer from the contents of a cache file.
  static StreamBuf complete(std::vector<std::uint8_t> bytes);

  void set_total(std::uint64_t n);
  // Appends the bytes, or appends nothing and gives false when they would
  // take the buffer past its limit (the writer then fails it).
  bool push(std::span<const std::uint8_t> bytes);
  bool push(const std::uint8_t* bytes, std::size_t len) { return push({bytes, len}); }
  std::uint64_t max_bytes() const { return inner_->max_bytes; }
  // The transfer ended normally: the total becomes the received length.
  void finish();
  // The transfer failed; `reason` says why, in words for the user (the
  // first reason given is kept).
  void fail(std::string reason = {});
  // Why the transfer failed; empty while it has not, or when nobody said.
  std::string failure() const;
  // A copy of all bytes once the total is known and reached, else nothing.
  std::optional<std::vector<std::uint8_t>> completed_bytes() const;
  // Every byte of the track is here: the total is known and reached.
  bool is_complete() const;
  // The transfer failed before the last byte arrived: the track can never
  // be read to its end from this buffer.
  bool failed_before_end() const;
  // Readers now waiting for bytes that have seen every change of the buffer
  // so far (for tests and diagnostics): a reader woken by a change counts
  // again only once it has looked and found nothing it can take.
  std::size_t waiting_readers() const;
  // The bytes received so far.
  std::uint64_t received_bytes() const;

  // Whether anyone but the writer still holds the buffer: a play, the
  // preloaded slot, the engine or a reader. Once false it stays false, since
  // only held copies make held copies.
  bool held() const;
  // A copy for the writer: it writes and reads like any other but does not
  // hold the buffer, and neither do copies made of it.
  StreamBuf writer_copy() const;

  // Same underlying buffer (for tests and the preloaded-slot check).
  bool same_as(const StreamBuf& other) const { return inner_ == other.inner_; }

 private:
  friend class StreamReader;
  std::shared_ptr<StreamInner> inner_;
  // Null in a writer's copy.
  std::shared_ptr<const StreamHolders> holders_;
};

enum class SeekOrigin { Start, Current, End };

// Lets another thread make one reader give up waiting: a read that would
// wait fails instead, as long as the interrupt stays raised. Whoever raises
// it lowers it again once the reader's thread has moved on to new work.
// It also tells other threads whether the reader waits for bytes now.
class ReadInterrupt {
 public:
  explicit ReadInterrupt(std::shared_ptr<StreamInner> inner) : inner_(std::move(inner)) {}
  void raise() { set(true); }
  void lower() { set(false); }
  // For waits outside the buffer (inside the decoding library), which
  // cannot take part in the buffer's wake-ups and poll this instead.
  bool raised() const { return raised_.load(); }
  // The number of the wait for bytes the reader is in now, 0 while it is in
  // none. A read or seek that waits is one wait, however many wake-ups it
  // takes, and each gets a new number: a watcher can tell one long wait
  // from many short ones.
  std::uint64_t current_wait() const { return current_wait_.load(); }

  // About a second of the song in bytes, as its decoder reckons it; 0 (the
  // default) keeps a reader from ever holding back bytes.
  void set_refill_bytes(std::uint64_t bytes) { refill_bytes_.store(bytes); }
  std::uint64_t refill_bytes() const { return refill_bytes_.load(); }
  // From now on a read that runs dry, the one waiting now included, waits on
  // until `refill_bytes` have gathered beyond its position, or the transfer
  // has ended or failed: a song that cannot keep up with its download
  // then sounds in runs of a second or more rather than in crumbs.
  void refill_when_dry() { refill_.store(true); }

 private:
  friend class StreamReader;
  void set(bool raised);
  std::shared_ptr<StreamInner> inner_;
  // Changed under the buffer's lock, so that a reader checking it before
  // waiting cannot miss the wake-up.
  std::atomic<bool> raised_{false};
  // Written by the reader's thread only.
  std::uint64_t waits_begun_ = 0;
  std::atomic<std::uint64_t> current_wait_{0};
  std::atomic<std::uint64_t> refill_bytes_{0};
  std::atomic<bool> refill_{false};
};

// A decoder's own view of a StreamBuf with its own position; used by one
// thread at a time.
class StreamReader {
 public:
  explicit StreamReader(StreamBuf buf)
      : buf_(std::move(buf)), interrupt_(std::make_shared<ReadInterrupt>(buf_.inner_)) {}

  // Bytes copied (0 = end of track), waiting until at least one byte is there.
  IoResult<std::size_t> read(std::uint8_t* dest, std::size_t capacity);
  // From Start the offset is taken as unsigned; one of 2^63 or more is negative.
  IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset);
  bool is_seekable() const { return true; }
  // The known total length; never waits.
  std::optional<std::uint64_t> byte_len() const;
  std::uint64_t position() const { return pos_; }
  const StreamBuf& buffer() const { return buf_; }
  // Makes this reader's waits fail with IoErrorKind::Interrupted while raised.
  const std::shared_ptr<ReadInterrupt>& interrupt() const { return interrupt_; }

 private:
  // Waits for a change of the buffer; false when interrupted instead. The
  // caller holds a WaitSpan for the whole read or seek.
  bool wait(std::unique_lock<std::mutex>& guard);
  // Whether a read that ran dry is still to wait for bytes to gather, with
  // `s` as it is now (under the buffer's lock).
  bool gathering(const StreamData& s) const;
  class WaitSpan;

  StreamBuf buf_;
  std::shared_ptr<ReadInterrupt> interrupt_;
  std::uint64_t pos_ = 0;
};

}  // namespace vt
