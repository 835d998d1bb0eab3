/*
 * Calls the player commands by name and checks both their answers and what they leave behind. Most
 * tests use a stand-alone fake player: commands posted to it wait until drain() takes them, while
 * its status, equaliser and visualiser data sit in the shared handle, where a test sets or reads
 * them directly. Songs come from the preloaded slot in the app state or from files in the tracks
 * directory, so no server is involved. The last test runs a real engine on a memory device,
 * because it checks the state the engine ends in after several commands sent back to back.
 */
#include "commands/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "app/tests/player_test_support.h"
#include "decode/tests/test_audio.h"
#include "player/audio_loop.h"
#include "player/output_memory.h"

namespace vt {
namespace {

using nlohmann::json;
using testplayer::Env;
using testplayer::FakePlayer;
using testplayer::invoke;
using namespace std::chrono_literals;

// Gives null when the command holds another type, so one call both tests and reads it. The pointer
// reaches into `c`, so the drained vector must outlive it.
template <typename T>
const T* as(const Cmd& c) {
  return std::get_if<T>(&c.v);
}

struct PlayerCommands : ::testing::Test {
  // Must be declared before `env`, which is built from its handle; members are initialised in
  // declaration order.
  FakePlayer fake;
  Env env{fake.handle};
};

TEST_F(PlayerCommands, PostingCommandsSendOneMessageAndAnswerNull) {
  struct Case {
    const char* name;
    json args;
    std::function<bool(const Cmd&)> expect;
  };
  // Seek positions are made to fit: -5 becomes 0, 1e30 becomes the longest duration, and the 0.4
  // ns past one second is dropped. Volumes are not limited: 5 stays 5, and 1e300, too large for a
  // float, arrives as infinity.
  const std::vector<Case> cases = {
      {"player_pause", json::object(), [](const Cmd& c) { return as<Cmd::Pause>(c) != nullptr; }},
      {"player_resume", json::object(), [](const Cmd& c) { return as<Cmd::Resume>(c) != nullptr; }},
      {"player_stop", json::object(), [](const Cmd& c) { return as<Cmd::Stop>(c) != nullptr; }},
      {"player_seek", {{"positionSecs", 2.5}},
       [](const Cmd& c) { return as<Cmd::Seek>(c) && as<Cmd::Seek>(c)->position == 2500ms; }},
      {"player_seek", {{"positionSecs", -5}},
       [](const Cmd& c) { return as<Cmd::Seek>(c) && as<Cmd::Seek>(c)->position == 0s; }},
      {"player_seek", {{"positionSecs", 1e30}},
       [](const Cmd& c) { return as<Cmd::Seek>(c) && as<Cmd::Seek>(c)->position == PlayDuration::max(); }},
      {"player_seek", {{"positionSecs", 1.0000000004}},
       [](const Cmd& c) { return as<Cmd::Seek>(c) && as<Cmd::Seek>(c)->position == 1s; }},
      {"player_set_volume", {{"volume", 5}},
       [](const Cmd& c) { return as<Cmd::SetVolume>(c) && as<Cmd::SetVolume>(c)->volume == 5.0F; }},
      {"player_set_volume", {{"volume", 1}},
       [](const Cmd& c) { return as<Cmd::SetVolume>(c) && as<Cmd::SetVolume>(c)->volume == 1.0F; }},
      {"player_set_volume", {{"volume", 1e300}},
       [](const Cmd& c) { return as<Cmd::SetVolume>(c) && std::isinf(as<Cmd::SetVolume>(c)->volume); }},
  };
  for (const auto& c : cases) {
    auto result = invoke(env.app, c.name, c.args);
    EXPECT_EQ(result.text(), "null") << c.name << " " << c.args;
    // Draining inside the loop leaves the queue empty for the next case, so the count of one
    // belongs to this call alone.
    auto sent = fake.drain();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_TRUE(c.expect(sent[0])) << c.name << " " << c.args;
  }
}

TEST_F(PlayerCommands, MissingArgumentsPostNothing) {
  for (const char* name : {"player_seek", "player_set_volume"}) {
    auto result = invoke(env.app, name, json::object());
    EXPECT_TRUE(result.is_error());
    // The error has to name the missing key, so that the caller can tell which argument was left
    // out.
    EXPECT_NE(result.text().find(std::strcmp(name, "player_seek") == 0 ? "positionSecs" : "volume"),
              std::string::npos)
        << result.text();
  }
  EXPECT_TRUE(fake.drain().empty());
}

TEST_F(PlayerCommands, StatusIsTheThirteenKeysInOrder) {
  // Compared as text and not as parsed JSON, because the order of the keys is part of what is
  // checked.
  EXPECT_EQ(invoke(env.app, "player_status", json::object()).text(),
            R"({"positionSecs":0.0,"paused":true,"ended":0,"active":false,"advanced":0,"plays":0,)"
            R"("failed":0,"failure":"","playId":0,"failedPlayId":0,"waiting":false,"cut":0,"playAdvanced":0})");
  // The values are positional and follow the order of the keys in the answer. Differing numbers
  // such as playId 9 and failedPlayId 12 would show up a swap, and 4294967295 shows that the
  // counter is written unsigned.
  fake.handle.shared_status->set(
      Status{95.25, false, 3, true, 4294967295u, 7, 2, "server error: \"x\" not found", 9, 12, true, 1, 5});
  EXPECT_EQ(invoke(env.app, "player_status", json::object()).text(),
            R"({"positionSecs":95.25,"paused":false,"ended":3,"active":true,"advanced":4294967295,"plays":7,)"
            R"("failed":2,"failure":"server error: \"x\" not found","playId":9,"failedPlayId":12,"waiting":true,)"
            R"("cut":1,"playAdvanced":5})");
}

TEST_F(PlayerCommands, EqSetClampsAndPublishes) {
  auto& eq = *fake.handle.eq;
  EXPECT_EQ(invoke(env.app, "eq_set", {{"gains", {3, -20, 15}}, {"enabled", true}}).text(), "null");
  // Gains are held to -12 through 12, so -20 becomes -12 and 15 becomes 12. Bands the list doesn't
  // reach are set to 0.
  EXPECT_EQ(eq.gains_copy(), (EqGains{3, -12, 12, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(eq.enabled.load());
  EXPECT_EQ(eq.eq_version.load(), 1u);
  invoke(env.app, "eq_set", {{"gains", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {"enabled", false}});
  // The eleventh gain is ignored and the call still succeeds.
  EXPECT_EQ(eq.gains_copy(), (EqGains{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(eq.enabled.load());
  EXPECT_EQ(eq.eq_version.load(), 2u);
  EXPECT_TRUE(invoke(env.app, "eq_set", {{"gains", {1}}}).is_error());
  EXPECT_TRUE(invoke(env.app, "eq_set", {{"gains", {1, "x"}}, {"enabled", true}}).is_error());
  // Still 2: a call with a missing or mistyped argument is refused whole, without publishing a new
  // version.
  EXPECT_EQ(eq.eq_version.load(), 2u);
}

TEST_F(PlayerCommands, VisualiserCommandsAnswerRawFloats) {
  auto samples = invoke(env.app, "viz_samples", json::object());
  EXPECT_EQ(samples.kind(), CommandResult::Kind::Bytes);
  EXPECT_TRUE(samples.data().empty());
  fake.handle.viz_ring->push_batch(std::vector<float>{0.5F, -1.0F});
  samples = invoke(env.app, "viz_samples", json::object());
  // Two samples at four bytes each.
  ASSERT_EQ(samples.data().size(), 8u);
  float first = 0;
  // Copied out because a byte buffer need not be aligned for a float.
  std::memcpy(&first, samples.data().data(), 4);
  EXPECT_EQ(first, 0.5F);
  auto spectrum = invoke(env.app, "viz_spectrum", {{"bands", 0u}});
  // The band count is brought into range and not refused: 0 gives 32 bytes, which is 8 floats, and
  // 1000 gives 1024 bytes, which is 256.
  EXPECT_EQ(spectrum.data().size(), 32u) << spectrum.text() << static_cast<int>(spectrum.kind());
  EXPECT_EQ(invoke(env.app, "viz_spectrum", {{"bands", 1000u}}).data().size(), 1024u);
  EXPECT_TRUE(invoke(env.app, "viz_spectrum", json::object()).is_error());
}

TEST_F(PlayerCommands, PlayTakesThePreloadedBufferAndKeepsIt) {
  StreamBuf pre = StreamBuf::complete({1, 2, 3});
  // No file is written and nobody is signed in, so the slot is the only place this song can come
  // from.
  env.state->preloaded.set(PreloadedTrack{"song-1", pre});
  EXPECT_EQ(invoke(env.app, "player_play", {{"songId", "song-1"}, {"fade", true}}).text(), "1");
  auto sent = fake.drain();
  ASSERT_EQ(sent.size(), 1u);
  auto* play = as<Cmd::Play>(sent[0]);
  ASSERT_TRUE(play);
  EXPECT_TRUE(play->buf.same_as(pre));
  EXPECT_TRUE(play->fade);
  EXPECT_FALSE(play->start_paused_at);
  // Playing reads the slot without emptying it, so the same song can be played from it again.
  auto kept = env.state->preloaded.get();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->song_id, "song-1");
}

TEST_F(PlayerCommands, AFailedPreloadIsNeverReused) {
  StreamBuf failed;
  // 1000 of 5000 bytes arrive before the failure, so this buffer can never become whole.
  failed.set_total(5000);
  failed.push(std::vector<std::uint8_t>(1000, 7));
  failed.fail();
  testplayer::write_file(env.tracks() / "song-1", "fresh");
  env.state->preloaded.set(PreloadedTrack{"song-1", failed});

  EXPECT_EQ(invoke(env.app, "player_play", {{"songId", "song-1"}, {"fade", false}}).text(), "1");
  auto sent = fake.drain();
  ASSERT_EQ(sent.size(), 1u);
  auto* play = as<Cmd::Play>(sent[0]);
  ASSERT_TRUE(play);
  EXPECT_FALSE(play->buf.same_as(failed));
  // The bytes are those of the file, which shows that the play passed over the slot and went to
  // the tracks directory.
  EXPECT_EQ(play->buf.completed_bytes(), (std::vector<std::uint8_t>{'f', 'r', 'e', 's', 'h'}));

  EXPECT_EQ(invoke(env.app, "player_preload", {{"songId", "song-1"}}).text(), "null");
  auto pre = env.state->preloaded.get();
  ASSERT_TRUE(pre);
  EXPECT_FALSE(pre->buf.same_as(failed)) << "a preload replaces the failed buffer";

  // A buffer whose transfer failed after its last byte is whole: it is kept.
  StreamBuf whole_then_failed;
  // All 3 of 3 bytes are in before fail(), unlike the 1000 of 5000 above; completeness decides,
  // not the failure mark.
  whole_then_failed.set_total(3);
  whole_then_failed.push(std::vector<std::uint8_t>{1, 2, 3});
  whole_then_failed.fail();
  env.state->preloaded.set(PreloadedTrack{"song-1", whole_then_failed});
  EXPECT_EQ(invoke(env.app, "player_play", {{"songId", "song-1"}, {"fade", false}}).text(), "2");
  sent = fake.drain();
  ASSERT_EQ(sent.size(), 1u);
  auto* replay = as<Cmd::Play>(sent[0]);
  ASSERT_TRUE(replay);
  EXPECT_TRUE(replay->buf.same_as(whole_then_failed));
}

// Each play sent to the engine is numbered, one up from the last; a play
// refused before it gets there has no number.
TEST_F(PlayerCommands, PlayFindsTheSongInTheCacheOrSaysWhy) {
  testplayer::write_file(env.tracks() / "cached_1", "RIFFbytes");
  struct Case {
    json args;
    std::string answer;
    // Inner empty: a play was sent, but without a paused start.
    std::optional<std::optional<PlayDuration>> start;  // outer empty: nothing sent
  };
  // `std::optional<PlayDuration>{}` fills the outer optional with an empty inner one, while
  // `std::nullopt` leaves the outer one empty. A null startPausedAt counts as not given, -5
  // becomes 0 and 1e300 the longest duration. A well-formed id with no file gets as far as needing
  // a sign-in, whereas a malformed one is refused for its form.
  const std::vector<Case> cases = {
      {{{"songId", "cached_1"}, {"fade", false}}, "1", std::optional<PlayDuration>{}},
      {{{"songId", "not/valid"}, {"fade", false}}, "invalid song id", std::nullopt},
      {{{"songId", "cached_1"}, {"fade", false}, {"startPausedAt", nullptr}}, "2", std::optional<PlayDuration>{}},
      {{{"songId", "cached_1"}, {"fade", false}, {"startPausedAt", 95.5}}, "3", PlayDuration{95500ms}},
      {{{"songId", "uncached"}, {"fade", false}}, "not logged in", std::nullopt},
      {{{"songId", "cached_1"}, {"fade", false}, {"startPausedAt", -5}}, "4", PlayDuration{0}},
      {{{"songId", "cached_1"}, {"fade", false}, {"startPausedAt", 1e300}}, "5", PlayDuration::max()},
      {{{"songId", ""}, {"fade", false}}, "invalid song id", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = invoke(env.app, "player_play", c.args);
    EXPECT_EQ(result.text(), c.answer) << c.args;
    auto sent = fake.drain();
    if (!c.start) {
      EXPECT_TRUE(sent.empty()) << c.args;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.args;
    auto* play = as<Cmd::Play>(sent[0]);
    ASSERT_TRUE(play);
    // The number answered to the caller and the one sent to the engine must agree, since the
    // status names plays by it.
    EXPECT_EQ(std::to_string(play->id), c.answer) << c.args;
    EXPECT_EQ(play->start_paused_at, *c.start) << c.args;
    EXPECT_EQ(play->buf.completed_bytes(), (std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 'b', 'y', 't', 'e', 's'}));
  }
  EXPECT_FALSE(env.state->preloaded.get()) << "play leaves the preloaded slot alone";
}

TEST_F(PlayerCommands, PreloadFetchesOnlyWhatTheSlotLacks) {
  testplayer::write_file(env.tracks() / "a1", "first");
  EXPECT_EQ(invoke(env.app, "player_preload", {{"songId", "a1"}}).text(), "null");
  // With the file gone, the next preload of `a1` can succeed only from the slot.
  std::filesystem::remove(env.tracks() / "a1");
  // Already there: answered without looking anywhere else.
  EXPECT_EQ(invoke(env.app, "player_preload", {{"songId", "a1"}}).text(), "null");
  EXPECT_EQ(invoke(env.app, "player_preload", {{"songId", "b2"}}).text(), "not logged in");
  auto pre = env.state->preloaded.get();
  ASSERT_TRUE(pre);
  // The failed preload of `b2` must not cost the slot the song it already had.
  EXPECT_EQ(pre->song_id, "a1");
  EXPECT_TRUE(fake.drain().empty());
}

TEST_F(PlayerCommands, SetUpcomingReplacesTheListAndNotesTheAdvances) {
  fake.handle.shared_status->set(Status{0, false, 0, true, 6, 1, 0, ""});
  EXPECT_EQ(invoke(env.app, "player_set_upcoming", {{"songIds", {"x", "y"}}, {"fade", false}}).text(), "null");
  auto up = env.state->upcoming.get().in_force();
  EXPECT_EQ(up.song_ids, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(up.fade);
  // The base is the status's `advanced` count, 6, at the moment the list was set.
  EXPECT_EQ(up.advanced_base, 6u);
  EXPECT_TRUE(invoke(env.app, "player_set_upcoming", {{"songIds", {"x", 3}}, {"fade", false}}).is_error());

  // A list for a play counts that play's hand-overs, from those the page
  // made it after; none can be for a play not sent yet.
  env.state->last_play_number = 3;
  // The three counts are kept apart on purpose: 6 hand-overs overall, 2 within play 3, and 1
  // passed by the caller below. The base must come out as the caller's 1.
  Status held{0, false, 0, true, 6, 3, 0, ""};
  held.play_id = 3;
  held.play_advanced = 2;
  fake.handle.shared_status->set(held);
  EXPECT_EQ(invoke(env.app, "player_set_upcoming",
                   {{"songIds", {"p", "q"}}, {"fade", true}, {"forPlay", 3}, {"playAdvanced", 1}})
                .text(),
            "null");
  up = env.state->upcoming.get().in_force();
  EXPECT_EQ(up.song_ids, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(up.for_play, 3u);
  EXPECT_EQ(up.advanced_base, 1u);
  EXPECT_EQ(invoke(env.app, "player_set_upcoming", {{"songIds", {"z"}}, {"fade", true}, {"forPlay", 4}}).text(),
            "null");
  // Play 4 is beyond the last number given out, 3, so its list is dropped: neither held aside nor
  // put in force, although the answer is null.
  EXPECT_FALSE(env.state->upcoming.get().held_aside());
  EXPECT_EQ(env.state->upcoming.get().in_force().song_ids, (std::vector<std::string>{"p", "q"}));
  for (const json& bad : {json{{"forPlay", "3"}}, json{{"forPlay", -1}}, json{{"playAdvanced", 1.5}}}) {
    json args = {{"songIds", {"z"}}, {"fade", true}};
    // The bad key is merged into arguments that are otherwise valid, so the error can be due to
    // that key alone.
    args.update(bad);
    EXPECT_TRUE(invoke(env.app, "player_set_upcoming", args).is_error()) << bad;
  }
  // Upcoming lists are kept in the app state; setting one sends the engine nothing.
  EXPECT_TRUE(fake.drain().empty());
}

// A play that reads its song from the disk is not overtaken: a play of
// another song sent right after it, and a pause sent after that, reach the
// engine in the order sent. The engine ends on the later song, paused, and
// names it by the number its play was answered with.
TEST(PlayerCommandOrder, APlayReadingItsSongFromTheDiskIsNotOvertaken) {
  testplayer::Env env(spawn_engine(MemoryDevice::create({8000, 1}, MemoryDevice::Pace::Real), steady_engine_clock()));
  // Thirty seconds of 44.1 kHz stereo is 2,646,000 samples, over 5 MB, which gives the read from
  // disk some length. The next song is already in memory, so its play would get ahead if order
  // were not kept.
  const auto long_song = testaudio::wav_bytes(std::vector<std::int16_t>(30 * 44100 * 2, 1200), 2, 44100);
  testplayer::write_file(env.tracks() / "long", std::string(long_song.begin(), long_song.end()));
  env.state->preloaded.set(PreloadedTrack{
      "next", StreamBuf::complete(testaudio::wav_bytes(std::vector<std::int16_t>(8000, 700), 1, 8000))});

  const std::vector<std::pair<std::string, json>> calls = {
      {"player_play", {{"songId", "long"}, {"fade", false}}},
      {"player_play", {{"songId", "next"}, {"fade", false}}},
      {"player_pause", json::object()},
  };
  // Sized once and never resized, because the callbacks keep a reference to the vector and fill it
  // by index.
  std::vector<std::promise<CommandResult>> answered(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The calls go out one after another without waiting for answers; waiting would hide any
    // overtaking.
    ASSERT_TRUE(invoke_handler(env.app, Invocation{calls[i].first, calls[i].second, [&answered, i](CommandResult r) {
                                                     answered[i].set_value(std::move(r));
                                                   }}));
  }
  std::vector<std::string> answers;
  for (auto& a : answered) answers.push_back(a.get_future().get().text());
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "null"}));

  // The pause may still be on its way when the later play is taken.
  Status status;
  // Polls for at most 500 times 10 ms, about five seconds, and stops as soon as play 2 is reported
  // paused.
  for (int i = 0; i < 500 && !(status.play_id == 2 && status.paused); ++i) {
    std::this_thread::sleep_for(10ms);
    status = env.state->player.get_status();
  }
  EXPECT_EQ(status.play_id, 2u);
  EXPECT_TRUE(status.active);
  EXPECT_TRUE(status.paused) << "the pause came before the play it followed";
  EXPECT_EQ(status.failed, 0u);
  // Replaces the state's engine handle with an empty one while the rest of `env` still exists.
  env.state->player = PlayerHandle{};
}

}  // namespace
}  // namespace vt
