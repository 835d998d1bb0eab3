#pragma once
// The songs the page wants to follow the song that sounds, as the queue
// supervisor hands them to the engine. A list may name the play it follows
// (`player_play`'s number): such a list applies only while the engine holds
// that play, so that a list the page sends for a play still on its way is
// never lined up behind the song of the play before it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/player_handle.h"

namespace vt {

struct Upcoming {
  std::vector<std::string> song_ids;
  bool fade = true;
  // The hand-overs counted when the list was set (and raised as the queue
  // supervisor trims it): only hand-overs after it are trimmed, so a list
  // sent after a hand-over is never trimmed for that hand-over again. For a
  // list of a play they are the play's own (`Status::play_advanced`), else
  // the engine's `advanced`.
  std::uint32_t advanced_base = 0;
  // The play the list follows; 0 (no play has that number): whatever plays.
  std::uint64_t for_play = 0;
};

// The list in force, which follows the song that sounds, and the newest
// list sent for a play the engine has not taken yet, held aside until it
// does. Every change is made together with a status read under the same
// lock, so that the lists follow the engine's statuses in the order they
// were written.
class UpcomingLists {
 public:
  UpcomingLists() = default;
  explicit UpcomingLists(Upcoming in_force) : in_force_(std::move(in_force)) {}

  // A list from the page. One for a play (`list.for_play`) that the engine
  // holds replaces the list in force, its base the hand-overs the page made
  // it after (`made_after`, never more than the play has made; absent: all
  // made so far). One for a play not taken yet is held aside, starting at no
  // hand-over, until the engine takes the play; one for a play that failed
  // or was overtaken is dropped. A list for whatever plays replaces both.
  void receive(Upcoming list, std::optional<std::uint32_t> made_after, const Status& engine);

  // Lines up the list held aside once the engine takes its play (and lets a
  // list of an earlier play go: nothing follows a play taken without a list
  // of its own), drops the list held aside once its play failed or a newer
  // play was taken, and drops from the list in force the songs handed over
  // to since it was set.
  void follow(const Status& engine);

  const Upcoming& in_force() const { return in_force_; }
  const std::optional<Upcoming>& held_aside() const { return held_aside_; }

 private:
  Upcoming in_force_;
  std::optional<Upcoming> held_aside_;
};

}  // namespace vt
