#include "core/upcoming.h"

#include <algorithm>
#include <utility>

namespace vt {

namespace {

// The hand-overs a list is counted against: those of its own play when it
// names one.
std::uint32_t handovers(const Upcoming& list, const Status& engine) {
  return list.for_play != 0 ? engine.play_advanced : engine.advanced;
}

// The counters wrap, so they are compared as a signed distance.
std::int32_t since(std::uint32_t now, std::uint32_t base) { return static_cast<std::int32_t>(now - base); }

}  // namespace

void UpcomingLists::receive(Upcoming list, std::optional<std::uint32_t> made_after, const Status& engine) {
  follow(engine);
  if (list.for_play == 0) {
    list.advanced_base = engine.advanced;
    in_force_ = std::move(list);
    held_aside_.reset();
  } else if (list.for_play == engine.play_id) {
    const std::uint32_t made = engine.play_advanced;
    list.advanced_base = made_after && since(made, *made_after) >= 0 ? *made_after : made;
    in_force_ = std::move(list);
  } else if (list.for_play > engine.play_id && list.for_play > engine.failed_play_id) {
    // Only the newest play still on its way can be taken.
    if (held_aside_ && held_aside_->for_play > list.for_play) return;
    list.advanced_base = 0;
    held_aside_ = std::move(list);
  }
}

void UpcomingLists::follow(const Status& engine) {
  if (held_aside_ && held_aside_->for_play == engine.play_id) {
    in_force_ = std::move(*held_aside_);
    held_aside_.reset();
  } else if (in_force_.for_play != 0 && in_force_.for_play != engine.play_id) {
    in_force_ = Upcoming{{}, in_force_.fade, 0, engine.play_id};
  }
  if (held_aside_ && (held_aside_->for_play < engine.play_id || held_aside_->for_play <= engine.failed_play_id)) {
    held_aside_.reset();
  }

  const std::uint32_t made = handovers(in_force_, engine);
  const std::int32_t n = since(made, in_force_.advanced_base);
  if (n <= 0) return;
  auto& ids = in_force_.song_ids;
  ids.erase(ids.begin(), ids.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(ids.size())));
  in_force_.advanced_base = made;
}

}  // namespace vt
