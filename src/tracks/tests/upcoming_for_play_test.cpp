// The upcoming list of a play, end to end: the page's commands, the queue
// supervisor and the real engine on the in-memory device, the engine's time
// driven by the test.
#include <gtest/gtest.h>

#include <cmath>

#include "app/tests/player_test_support.h"
#include "player/tests/engine_harness.h"
#include "tracks/queue_supervisor.h"

namespace vt {
namespace {

using nlohmann::json;
using testengine::Engine;
using testengine::ramp_song;
using Heard = std::vector<int>;

// Songs by id, each a ramp whose tag tells it in the recording.
constexpr std::pair<const char*, int> kSongs[] = {{"a", 1}, {"b", 2}, {"c", 3}, {"x", 4}, {"y", 5}};

// A song the server sends nothing of until `release`, or refuses.
struct HeldSong {
  explicit HeldSong(std::vector<std::uint8_t> song) : bytes(std::move(song)) {}
  void release() {
    buf.push(bytes);
    buf.finish();
  }
  std::vector<std::uint8_t> bytes;
  StreamBuf buf;
};

// The commands and the supervisor post to a relay that the test empties
// into the engine, so that each message has been handled before it goes on.
struct Rig {
  Rig() : env(relayed(e.player, relay)) {
    for (const auto& [id, tag] : kSongs) {
      const auto bytes = ramp_song(id[0] == 'a' ? 2.5 : 1.0, tag);
      testplayer::write_file(env.tracks() / id, std::string(bytes.begin(), bytes.end()));
    }
  }

  static PlayerHandle relayed(PlayerHandle engine, std::optional<Receiver<Cmd>>& relay) {
    auto [tx, rx] = make_channel<Cmd>();
    relay.emplace(std::move(rx));
    engine.cmd_tx = std::move(tx);
    return engine;
  }

  void deliver() {
    while (auto cmd = relay->try_recv()) e.send(std::move(*cmd));
  }

  std::uint64_t play(const std::string& id) {
    const auto answer = testplayer::invoke(env.app, "player_play", {{"songId", id}, {"fade", false}});
    deliver();
    return std::stoull(answer.text());
  }

  // A play whose song opens only when `song` is released.
  std::uint64_t play_held(HeldSong& song) {
    e.clock->wait_for_opens(false);
    env.state->preloaded.set(PreloadedTrack{"x", song.buf});
    return play("x");
  }

  void upcoming(std::vector<std::string> ids, std::uint64_t for_play) {
    testplayer::invoke(env.app, "player_set_upcoming", {{"songIds", ids}, {"fade", false}, {"forPlay", for_play}});
    supervise();
  }

  void supervise() {
    supervisor.tick();
    deliver();
  }

  void finish_opens() {
    e.clock->wait_for_opens(true);
    e.await_opens();
  }

  // Runs the engine for `ticks` of 100 ms, the supervisor looking every
  // 300 ms.
  void run(int ticks) {
    for (int i = 1; i <= ticks; ++i) {
      e.tick(1);
      if (i % 3 == 0) supervise();
    }
  }

  // The songs stream `index` sounded, in order.
  Heard heard(std::size_t index) const {
    Heard tags;
    for (std::int16_t v : e.device->recording(index)) {
      if (v == 0) continue;
      const int tag = static_cast<int>(std::lround(v / 1000.0));
      if (tags.empty() || tags.back() != tag) tags.push_back(tag);
    }
    return tags;
  }

  std::vector<std::uint64_t> counts() const {
    const auto s = e.status();
    return {s.play_id, s.play_advanced, s.advanced};
  }

  Engine e;
  std::optional<Receiver<Cmd>> relay;
  testplayer::Env env;
  QueueSupervisor supervisor{env.app};
};

using Counts = std::vector<std::uint64_t>;

// A list sent for a play on its way is not lined up behind the song that
// sounds: that song keeps the next song of its own list. Once the play is
// taken its list follows the new song; should the play fail, the list is
// dropped and the list before stays in force.
class AListForAPlayOnItsWay : public ::testing::TestWithParam<bool> {};

TEST_P(AListForAPlayOnItsWay, FollowsThatPlayOnly) {
  const bool taken = GetParam();
  Rig r;
  ASSERT_EQ(r.play("a"), 1u);
  r.upcoming({"b"}, 1);
  r.run(2);
  HeldSong x(ramp_song(1.0, 4));
  ASSERT_EQ(r.play_held(x), 2u);
  r.upcoming({"y"}, 2);
  r.run(3);
  ::testing::internal::CaptureStderr();
  if (taken) {
    x.release();
  } else {
    x.buf.fail("server error: refused");
  }
  r.finish_opens();
  ::testing::internal::GetCapturedStderr();
  r.run(40);
  if (taken) {
    EXPECT_EQ(r.heard(0), (Heard{1}));
    EXPECT_EQ(r.heard(1), (Heard{4, 5}));
    EXPECT_EQ(r.counts(), (Counts{2, 1, 1}));
  } else {
    EXPECT_EQ(r.heard(0), (Heard{1, 2}));
    EXPECT_EQ(r.e.device->streams_opened(), 1u);
    EXPECT_EQ(r.counts(), (Counts{1, 1, 1}));
  }
  EXPECT_EQ(r.e.status().ended, 1u);
}

INSTANTIATE_TEST_SUITE_P(Upcoming, AListForAPlayOnItsWay, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Taken" : "Failed"; });

// The song before hands over to the next of its list while a new play
// opens; the supervisor then lines up the list's next song for it. The new
// play, taken without a list of its own, gets none of that list: it ends
// with nothing after it. `playAdvanced` counts the hand-over within the
// play before and starts at 0 with the new play.
TEST(Upcoming, APlayTakenWithoutAListHasNothingLinedUp) {
  Rig r;
  ASSERT_EQ(r.play("a"), 1u);
  r.upcoming({"b", "c"}, 1);
  r.run(6);  // 0.6 s: b is appended behind a
  HeldSong x(ramp_song(1.0, 4));
  ASSERT_EQ(r.play_held(x), 2u);
  r.run(23);  // 2.9 s: a has handed over to b
  EXPECT_EQ(r.counts(), (Counts{1, 1, 1}));
  x.release();
  r.finish_opens();
  EXPECT_EQ(r.counts(), (Counts{2, 0, 1}));
  r.run(30);
  EXPECT_EQ(r.heard(0), (Heard{1, 2}));
  EXPECT_EQ(r.heard(1), (Heard{4}));
  const auto s = r.e.status();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.ended, 1u);
  EXPECT_EQ(r.counts(), (Counts{2, 0, 1}));
}

// Lists without a play go on as before: one sent while a play is on its way
// applies to whatever plays, so it follows the new song once it is taken.
TEST(Upcoming, AListForWhateverPlaysFollowsTheNewSong) {
  Rig r;
  ASSERT_EQ(r.play("a"), 1u);
  r.upcoming({"b"}, 1);
  r.run(2);
  HeldSong x(ramp_song(1.0, 4));
  ASSERT_EQ(r.play_held(x), 2u);
  testplayer::invoke(r.env.app, "player_set_upcoming", {{"songIds", {"y"}}, {"fade", false}});
  r.run(3);
  x.release();
  r.finish_opens();
  r.run(30);
  EXPECT_EQ(r.heard(0), (Heard{1}));
  EXPECT_EQ(r.heard(1), (Heard{4, 5}));
}

}  // namespace
}  // namespace vt
