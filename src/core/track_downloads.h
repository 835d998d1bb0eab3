#pragma once
// The song downloads in flight, kept to a few at once. A song nobody plays
// any more is still downloaded so that it lands in the track cache, but only
// while that costs little: to make room for a new download the oldest one
// that nobody holds any more is cancelled, and an abandoned download that
// crawls is given up, so that a server trickling bytes cannot keep its
// connection and thread alive for good. A new download never waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "decode/stream_buf.h"

namespace vt {

struct DownloadLimits {
  // The song playing, the next one and two more that may finish for the
  // cache.
  std::size_t most_in_flight = 4;
  // An abandoned download ends once it has received less than this, on
  // average, over a stretch of `judged_over`. A held one is never judged.
  std::uint64_t least_abandoned_bytes_per_sec = 64 * 1024;
  std::chrono::milliseconds judged_over{10'000};
};

class TrackDownloads {
  struct Roster;
  struct Entry;

 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // `now` tells the time downloads are judged by (tests drive their own).
  explicit TrackDownloads(DownloadLimits limits = {}, Now now = [] { return std::chrono::steady_clock::now(); });

  // One download's place among those in flight; it leaves when dropped.
  class Place {
   public:
    Place(std::shared_ptr<Roster> roster, std::shared_ptr<Entry> entry);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Asked by the download as it goes, from its own thread: false once it
    // should end, cancelled to make room or abandoned and too slow.
    bool carry_on();

   private:
    struct Stretch {
      std::chrono::steady_clock::time_point began;
      std::uint64_t received = 0;
    };
    std::shared_ptr<Roster> roster_;
    std::shared_ptr<Entry> entry_;
    // Since the download was found abandoned, or since it was last judged.
    std::optional<Stretch> stretch_;
  };

  // Takes in the download that fills `buf` (which the caller holds). While
  // the bound is reached, the oldest download nobody holds is cancelled;
  // when every one in flight is held the bound is exceeded instead, since
  // the song asked for last must not wait.
  std::unique_ptr<Place> admit(const StreamBuf& buf);

  // Downloads in flight that have not been cancelled.
  std::size_t in_flight() const;

 private:
  std::shared_ptr<Roster> roster_;
};

}  // namespace vt
