#include "player/waiting_watch.h"

namespace vt {

namespace {

using namespace std::chrono_literals;

// How long one wait for bytes lasts before the song counts as waiting. At
// the edge of a download that only just keeps up, a render waits for each
// piece for a moment without a sound being lost; a wait this long has
// emptied the device's buffer of about 100 ms.
constexpr WaitingWatch::Duration kStall = 200ms;
// The stretch over which a song that keeps running dry is judged, and how
// much of it may go silent before the song counts as waiting.
constexpr WaitingWatch::Duration kWindow = 1s;
constexpr WaitingWatch::Duration kSilenceAllowed = 200ms;
// Silence counts against the download only while the song has been seen
// waiting for bytes this lately: a device that asks for nothing (or a test
// that renders nothing) is not a slow download. Longer than the 100 ms
// between passes, so that one pass that falls between two short waits does
// not hide the rest.
constexpr WaitingWatch::Duration kRecentWait = 250ms;

}  // namespace

bool WaitingWatch::observe(time_point now, std::uint64_t wait, Duration sounded) {
  bool stalled = false;
  if (wait == 0) {
    wait_seen_.reset();
  } else {
    last_wait_at_ = now;
    if (!wait_seen_ || wait_seen_->wait != wait) wait_seen_ = WaitSeen{wait, now};
    stalled = now - wait_seen_->since >= kStall;
  }

  // A new output counts from zero again.
  if (!samples_.empty() && sounded < samples_.back().sounded) samples_.clear();
  samples_.push_back({now, sounded});
  // The oldest sample kept is the last one at or before the window's start.
  while (samples_.size() >= 2 && samples_[1].at <= now - kWindow) samples_.pop_front();
  const Sample& from = samples_.front();
  const Duration span = now - from.at;
  const Duration played = sounded - from.sounded;
  const bool waited_lately = last_wait_at_ && now - *last_wait_at_ <= kRecentWait;
  const bool starved = waited_lately && span - played > kSilenceAllowed;
  return stalled || starved;
}

void WaitingWatch::reset() {
  wait_seen_.reset();
  last_wait_at_.reset();
  samples_.clear();
}

}  // namespace vt
