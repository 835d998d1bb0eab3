/*
 * Keeps a bounded roster of running downloads and tells each transfer whether to go on. `admit`
 * enters a download, cancelling abandoned ones if the roster is full, and returns a Place; the
 * transfer asks `carry_on` as it proceeds and leaves the roster when the Place is destroyed.
 * Roster and entries are shared, so a Place may outlive the TrackDownloads that issued it.
 */
#include "core/track_downloads.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <utility>

namespace vt {

struct TrackDownloads::Entry {
  explicit Entry(StreamBuf b) : buf(std::move(b)) {}

  // The writer's copy: looking at it never makes the buffer held.
  StreamBuf buf;
  // Atomic because `admit` sets it under the roster's lock while `carry_on` reads it without that
  // lock.
  std::atomic<bool> cancelled{false};
};

struct TrackDownloads::Roster {
  Roster(DownloadLimits l, Now n) : limits(l), now(std::move(n)) {}

  const DownloadLimits limits;
  const Now now;
  std::mutex mutex;
  // Oldest first; a cancelled download leaves at once, though its transfer
  // takes a moment to notice.
  std::list<std::shared_ptr<Entry>> entries;

  // Does nothing if the entry has already gone, so a cancelled download's Place can still call it
  // on destruction.
  void leave(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex);
    entries.remove(entry);
  }
};

TrackDownloads::TrackDownloads(DownloadLimits limits, Now now)
    : roster_(std::make_shared<Roster>(limits, std::move(now))) {}

std::unique_ptr<TrackDownloads::Place> TrackDownloads::admit(const StreamBuf& buf) {
  auto entry = std::make_shared<Entry>(buf.writer_copy());
  std::lock_guard lock(roster_->mutex);
  auto& entries = roster_->entries;
  // A loop, since held downloads may have pushed the roster past its bound: with a bound of 3 and
  // 4 entries, two abandoned ones must go.
  while (entries.size() >= roster_->limits.most_in_flight) {
    auto abandoned = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return !e->buf.held(); });
    if (abandoned == entries.end()) break;
    (*abandoned)->cancelled = true;
    entries.erase(abandoned);
  }
  entries.push_back(entry);
  return std::make_unique<Place>(roster_, std::move(entry));
}

std::size_t TrackDownloads::in_flight() const {
  std::lock_guard lock(roster_->mutex);
  return roster_->entries.size();
}

TrackDownloads::Place::Place(std::shared_ptr<Roster> roster, std::shared_ptr<Entry> entry)
    : roster_(std::move(roster)), entry_(std::move(entry)) {}

TrackDownloads::Place::~Place() { roster_->leave(entry_); }

bool TrackDownloads::Place::carry_on() {
  if (entry_->cancelled) return false;
  if (entry_->buf.held()) return true;
  const auto now = roster_->now();
  const std::uint64_t received = entry_->buf.received_bytes();
  // The first look after abandonment only sets the starting point, so bytes received while held do
  // not count.
  if (!stretch_) {
    stretch_ = Stretch{now, received};
    return true;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - stretch_->began);
  const DownloadLimits& limits = roster_->limits;
  if (elapsed < limits.judged_over) return true;
  // Bytes per second compared as bytes times milliseconds.
  const std::uint64_t got = received - stretch_->received;
  // With a minimum of 1000, 100 bytes in 100 ms gives 100000 on both sides, which is enough to go
  // on.
  if (got * 1000 < limits.least_abandoned_bytes_per_sec * static_cast<std::uint64_t>(elapsed.count())) {
    entry_->cancelled = true;
    roster_->leave(entry_);
    return false;
  }
  stretch_ = Stretch{now, received};
  return true;
}

}  // namespace vt
