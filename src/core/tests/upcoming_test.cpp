/*
 * Plays out short exchanges between the page's song lists and the engine's status, and checks
 * which list ends up in force and which is held aside. Each case hands over lists with `receive`,
 * together with the hand-over count the list was made after and the engine's status at that time,
 * then usually reports a later status with `follow`. Songs already handed over must be gone from
 * the front of the list.
 */
#include "core/upcoming.h"

#include <gtest/gtest.h>

#include <functional>

namespace vt {
namespace {

using Ids = std::vector<std::string>;

// What the engine says, as far as the lists go.
Status engine(std::uint64_t play_id, std::uint32_t play_advanced, std::uint32_t advanced = 0,
              std::uint64_t failed_play_id = 0) {
  Status s;
  s.play_id = play_id;
  s.play_advanced = play_advanced;
  s.advanced = advanced;
  s.failed_play_id = failed_play_id;
  return s;
}

// A `for_play` of 0 marks a list meant for whatever plays, not for one numbered play.
Upcoming list(Ids ids, std::uint64_t for_play) { return Upcoming{std::move(ids), false, 0, for_play}; }

struct Case {
  const char* label;
  std::function<void(UpcomingLists&)> steps;
  Ids in_force;
  // The play the list in force follows, and the one held aside (0: none).
  std::uint64_t in_force_for;
  std::uint64_t aside_for;
};

TEST(UpcomingLists, FollowThePlayTheyWereSentFor) {
  const std::vector<Case> cases = {
      {"a list for the play held counts from the hand-overs it was made after",
       [](UpcomingLists& u) {
         // Made after 1 hand-over while the play has made 2, so one song, "b", is already used up.
         u.receive(list({"b", "c", "d"}, 4), 1, engine(4, 2));
         u.follow(engine(4, 2));
       },
       {"c", "d"}, 4, 0},
      {"one made after more hand-overs than the play made counts from those made",
       [](UpcomingLists& u) {
         // The count of 7 exceeds the 1 hand-over the play has made, so counting starts from 1;
         // the step to 2 then takes "b" off.
         u.receive(list({"b", "c"}, 4), 7, engine(4, 1));
         u.follow(engine(4, 2));
       },
       {"c"}, 4, 0},
      {"a list for a play on its way is held aside, the list before stays in force",
       [](UpcomingLists& u) {
         u.receive(list({"b", "c"}, 1), std::nullopt, engine(1, 0));
         u.receive(list({"y", "z"}, 2), std::nullopt, engine(1, 0));
         // Play 1 is still the one held, so its hand-over removes "b" from its own list and leaves
         // the waiting list for play 2 whole.
         u.follow(engine(1, 1, 1));
       },
       {"c"}, 1, 2},
      {"it is lined up once the play is taken, trimmed by that play's hand-overs only",
       [](UpcomingLists& u) {
         u.receive(list({"b", "c"}, 1), std::nullopt, engine(1, 0));
         u.receive(list({"y", "z"}, 2), 0, engine(1, 0));
         u.follow(engine(1, 1, 1));
         // Two hand-overs have been made in all but only one by play 2, so "y" goes and "z" stays;
         // counting both would leave nothing.
         u.follow(engine(2, 1, 2));
       },
       {"z"}, 2, 0},
      {"it is dropped when the play fails",
       [](UpcomingLists& u) {
         u.receive(list({"b", "c"}, 1), std::nullopt, engine(1, 0));
         u.receive(list({"y"}, 2), std::nullopt, engine(1, 0));
         // Play 1 goes on without a hand-over while play 2 is reported as failed, so only the list
         // held aside is lost.
         u.follow(engine(1, 0, 0, 2));
       },
       {"b", "c"}, 1, 0},
      {"and when a newer play is taken: nothing follows a play taken without a list",
       [](UpcomingLists& u) {
         u.receive(list({"b", "c"}, 1), std::nullopt, engine(1, 0));
         u.receive(list({"y"}, 2), std::nullopt, engine(1, 0));
         // Neither list was sent for play 3, so the list in force is empty, yet it is marked as
         // following play 3.
         u.follow(engine(3, 0));
       },
       {}, 3, 0},
      {"only the list for the newest play on its way is kept",
       [](UpcomingLists& u) {
         u.receive(list({"y"}, 2), std::nullopt, engine(1, 0));
         u.receive(list({"w"}, 3), std::nullopt, engine(1, 0));
         // This list arrives last but belongs to an older play than the one held aside, so it must
         // not replace "w".
         u.receive(list({"x"}, 2), std::nullopt, engine(1, 0));
         u.follow(engine(3, 0));
       },
       {"w"}, 3, 0},
      {"a list for a play that failed or was overtaken is dropped",
       [](UpcomingLists& u) {
         // Play 3 is held, so "b" is in force at once. The lists after it are for a failed play,
         // an overtaken one and, with the last status, a newer play that failed.
         u.receive(list({"b"}, 3), std::nullopt, engine(3, 0, 0, 2));
         u.receive(list({"y"}, 2), std::nullopt, engine(3, 0, 0, 2));
         u.receive(list({"x"}, 1), std::nullopt, engine(3, 0, 0, 2));
         u.receive(list({"z"}, 4), std::nullopt, engine(3, 0, 0, 4));
       },
       {"b"}, 3, 0},
      {"a list for whatever plays replaces both, stays with a new play and counts every hand-over",
       [](UpcomingLists& u) {
         u.receive(list({"y"}, 2), std::nullopt, engine(1, 0, 5));
         u.receive(list({"b", "c", "d"}, 0), 9, engine(1, 0, 5));
         // The total goes from 5 to 6, so "b" is taken off although the new play itself has made
         // no hand-over.
         u.follow(engine(2, 0, 6));
       },
       {"c", "d"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UpcomingLists u;
    c.steps(u);
    EXPECT_EQ(u.in_force().song_ids, c.in_force);
    EXPECT_EQ(u.in_force().for_play, c.in_force_for);
    EXPECT_EQ(u.held_aside() ? u.held_aside()->for_play : 0u, c.aside_for);
  }
}

}  // namespace
}  // namespace vt
