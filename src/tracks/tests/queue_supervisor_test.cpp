#include "tracks/queue_supervisor.h"

#include <gtest/gtest.h>

#include "app/tests/player_test_support.h"
#include "commands/player.h"

namespace vt {
namespace {

using testplayer::Env;
using testplayer::FakePlayer;

// What the supervisor sent, in order: "next:<id>:<fade>" or "clear".
struct Supervised : ::testing::Test {
  Supervised() {
    for (const char* id : {"s1", "s2", "s3", "s4", "s5"}) testplayer::write_file(env.tracks() / id, id);
  }

  void set_status(std::uint32_t plays, std::uint32_t advanced, bool active = true) {
    fake.handle.shared_status->set(Status{0.0, false, 0, active, advanced, plays, 0, ""});
  }
  void upcoming(std::vector<std::string> ids, bool fade) { player_set_upcoming(*env.state, std::move(ids), fade); }

  std::vector<std::string> tick() {
    supervisor.tick();
    std::vector<std::string> out;
    for (auto& cmd : fake.drain()) {
      if (auto* next = std::get_if<Cmd::SetNext>(&cmd.v)) {
        auto bytes = next->buf.completed_bytes();
        out.push_back("next:" + std::string(bytes->begin(), bytes->end()) + (next->fade ? ":fade" : ":gapless"));
      } else if (std::holds_alternative<Cmd::ClearNext>(cmd.v)) {
        out.emplace_back("clear");
      } else {
        out.emplace_back("other");
      }
    }
    return out;
  }
  std::vector<std::string> ids() { return env.state->upcoming.get().in_force().song_ids; }

  FakePlayer fake;
  Env env{fake.handle};
  QueueSupervisor supervisor{env.app};
};

using Sent = std::vector<std::string>;

TEST_F(Supervised, SendsTheFirstUpcomingSongOnceAndPreloadsIt) {
  set_status(1, 0);
  upcoming({"s2", "s3"}, true);
  EXPECT_EQ(tick(), (Sent{"next:s2:fade"}));
  EXPECT_EQ(tick(), Sent{});
  auto pre = env.state->preloaded.get();
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->song_id, "s2");
  upcoming({"s4"}, true);
  EXPECT_EQ(tick(), (Sent{"next:s4:fade"}));
}

TEST_F(Supervised, InactiveEngineGetsNothing) {
  set_status(1, 0, false);
  upcoming({"s2"}, false);
  EXPECT_EQ(tick(), Sent{});
  set_status(1, 1, false);
  EXPECT_EQ(tick(), Sent{});
  EXPECT_TRUE(ids().empty()) << "the counters are still followed";
}

TEST_F(Supervised, EmptyListClearsTheNextSongOnce) {
  set_status(1, 0);
  upcoming({"s2"}, false);
  EXPECT_EQ(tick(), (Sent{"next:s2:gapless"}));
  upcoming({}, false);
  EXPECT_EQ(tick(), (Sent{"clear"}));
  EXPECT_EQ(tick(), Sent{});
}

TEST_F(Supervised, FadeFlagAloneSendsNothingUntilTheCountersMove) {
  set_status(1, 0);
  upcoming({"s2", "s3"}, false);
  EXPECT_EQ(tick(), (Sent{"next:s2:gapless"}));
  upcoming({"s2", "s3"}, true);
  EXPECT_EQ(tick(), Sent{});
  set_status(2, 0);  // a new play of the same song
  EXPECT_EQ(tick(), (Sent{"next:s2:fade"}));
}

TEST_F(Supervised, AdvancePastTheWholeListLeavesItEmptyWithoutClearing) {
  set_status(1, 0);
  upcoming({"s2", "s3"}, false);
  EXPECT_EQ(tick(), (Sent{"next:s2:gapless"}));
  set_status(1, 3);
  EXPECT_EQ(tick(), Sent{});
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(tick(), Sent{});
}

TEST_F(Supervised, MissingSongIsRetriedEveryTick) {
  set_status(1, 0);
  upcoming({"absent", "s3"}, false);
  EXPECT_EQ(tick(), Sent{});
  EXPECT_EQ(tick(), Sent{});
  testplayer::write_file(env.tracks() / "absent", "late");
  EXPECT_EQ(tick(), (Sent{"next:late:gapless"}));
}

// The engine advances from s1 to s2; the front end then sends the list that
// follows s2. Whether the supervisor sees the advance before or after that
// list arrives, s3 must be the next song.
TEST_F(Supervised, ListSentAfterAnAdvanceIsNotTrimmedAgain_TickFirst) {
  set_status(1, 0);
  upcoming({"s2", "s3", "s4"}, false);
  EXPECT_EQ(tick(), (Sent{"next:s2:gapless"}));
  set_status(1, 1);
  EXPECT_EQ(tick(), (Sent{"next:s3:gapless"}));  // trimmed the old list
  upcoming({"s3", "s4"}, false);                  // the front end's new list
  EXPECT_EQ(tick(), Sent{});
  EXPECT_EQ(ids(), (std::vector<std::string>{"s3", "s4"}));
}

TEST_F(Supervised, ListSentAfterAnAdvanceIsNotTrimmedAgain_ListFirst) {
  set_status(1, 0);
  upcoming({"s2", "s3", "s4"}, false);
  EXPECT_EQ(tick(), (Sent{"next:s2:gapless"}));
  set_status(1, 1);
  upcoming({"s3", "s4"}, false);  // arrives before the supervisor's next look
  EXPECT_EQ(tick(), (Sent{"next:s3:gapless"}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"s3", "s4"}));
  // Two quick advances, the list for the first arriving in between.
  set_status(1, 2);
  upcoming({"s5"}, false);  // sent for the advance to s4 after it was seen
  set_status(1, 2);
  EXPECT_EQ(tick(), (Sent{"next:s5:gapless"}));
}

TEST_F(Supervised, CountersThatWrapStillTrim) {
  set_status(1, 0xFFFFFFFFu);
  upcoming({"s2", "s3"}, false);
  EXPECT_EQ(tick(), (Sent{"next:s2:gapless"}));
  set_status(1, 0);  // wrapped: one advance
  EXPECT_EQ(tick(), (Sent{"next:s3:gapless"}));
}

}  // namespace
}  // namespace vt
