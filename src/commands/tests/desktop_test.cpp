// The desktop commands through the command registry: argument reading,
// shared state and what reaches the dedicated threads' queues.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/registry.h"
#include "base/tests/desktop_test_app.h"
#include "core/app_state.h"
#include "media/media_handle.h"
#include "presence/presence.h"

namespace vt {
namespace {

using nlohmann::json;

// Runs the desktop commands by name and reads what they post from the receiving ends of two
// channels, which the fixture keeps for itself. SetUp gives the sending ends away: the presence
// one goes into AppState, the media one into a managed MediaHandle. A test calls invoke, which
// blocks until the command has answered, and then looks into a queue with try_recv, which does not
// wait; so a message must already be queued when the answer arrives. The update commands post to
// neither queue and are judged by their answers and by pending_update in the shared state.
class DesktopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [mtx, mrx] = make_channel<MediaCmd>();
    media_rx_ = std::make_unique<Receiver<MediaCmd>>(std::move(mrx));
    auto [ptx, prx] = make_channel<PresenceCmd>();
    presence_rx_ = std::make_unique<Receiver<PresenceCmd>>(std::move(prx));
    // The app and the fixture share this object, so a test can change `presence` or
    // `pending_update` after SetUp and the next command sees the change.
    state_ = std::make_shared<AppState>();
    state_->presence = ptx;
    app_.manage(state_);
    app_.manage(std::make_shared<MediaHandle>(MediaHandle{mtx}));
  }

  // Turns the callback answer into a return value through a promise, which may be filled from
  // another thread. `app` stands in for the fixture's app when a test wants different managed
  // state; null means app_. The callback refers to the local `done`, and get() returns only once
  // it has been set.
  CommandResult invoke(const std::string& name, json args, testing::DesktopTestApp* app = nullptr) {
    std::promise<CommandResult> done;
    auto answer = done.get_future();
    bool known = invoke_handler(app ? *app : app_, Invocation{name, std::move(args),
                                                              [&done](CommandResult r) { done.set_value(std::move(r)); }});
    EXPECT_TRUE(known) << name;
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  }

  testing::DesktopTestApp app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Receiver<MediaCmd>> media_rx_;
  std::unique_ptr<Receiver<PresenceCmd>> presence_rx_;
};

TEST_F(DesktopCommands, MediaUpdatePostsTheValuesUnchanged) {
  // A negative duration and a huge position arrive as sent, so this command does no range
  // checking. A null artUrl becomes nullopt, while the empty album stays an empty string.
  auto result = invoke("media_update", {{"title", "T"}, {"artist", "A"}, {"album", ""}, {"artUrl", nullptr},
                                        {"durationSecs", -1.5}, {"positionSecs", 1e300}, {"playing", true}});
  EXPECT_EQ(result.text(), "null");
  auto cmd = media_rx_->try_recv();
  ASSERT_TRUE(cmd);
  auto& update = std::get<MediaCmd::Update>(cmd->value);
  EXPECT_EQ(update.title, "T");
  EXPECT_EQ(update.album, "");
  EXPECT_EQ(update.art_url, std::nullopt);
  EXPECT_EQ(update.duration_secs, -1.5);
  EXPECT_EQ(update.position_secs, 1e300);
  EXPECT_TRUE(update.playing);

  invoke("media_update", {{"title", "T"}, {"artist", "A"}, {"album", "B"}, {"artUrl", "https://h/c"},
                          {"durationSecs", 1}, {"positionSecs", 0}, {"playing", false}});
  EXPECT_EQ(std::get<MediaCmd::Update>(media_rx_->try_recv()->value).art_url, "https://h/c");

  EXPECT_EQ(invoke("media_clear", json::object()).text(), "null");
  EXPECT_TRUE(std::holds_alternative<MediaCmd::Clear>(media_rx_->try_recv()->value));
}

TEST_F(DesktopCommands, MissingArgumentPostsNothing) {
  // Both artUrl and playing are left out, yet the error names playing: a missing artUrl is
  // allowed.
  auto result = invoke("media_update", {{"title", "T"}, {"artist", "A"}, {"album", "B"},
                                        {"durationSecs", 1}, {"positionSecs", 0}});
  EXPECT_TRUE(result.is_error());
  EXPECT_NE(result.text().find("playing"), std::string::npos) << result.text();
  EXPECT_FALSE(media_rx_->try_recv());

  // A number sent as text is refused and not converted, and the error names the argument.
  result = invoke("presence_update", {{"title", "T"}, {"artist", "A"}, {"album", "B"}, {"durationSecs", "1"},
                                      {"positionSecs", 0}, {"paused", false}});
  EXPECT_TRUE(result.is_error());
  EXPECT_NE(result.text().find("durationSecs"), std::string::npos) << result.text();
  EXPECT_FALSE(presence_rx_->try_recv());
}

TEST_F(DesktopCommands, PresenceCommands) {
  invoke("presence_update", {{"title", "T"}, {"artist", "A"}, {"album", "B"}, {"durationSecs", 200},
                             {"positionSecs", 30}, {"paused", true}});
  auto cmd = presence_rx_->try_recv();
  ASSERT_TRUE(cmd);
  auto& update = std::get<PresenceCmd::Update>(cmd->value);
  EXPECT_EQ(update.art_url, std::nullopt);
  EXPECT_TRUE(update.paused);
  EXPECT_EQ(update.duration_secs, 200);
  EXPECT_EQ(invoke("presence_clear", json::object()).text(), "null");
  EXPECT_TRUE(std::holds_alternative<PresenceCmd::Clear>(presence_rx_->try_recv()->value));

  state_->presence.reset();  // no sender: nothing happens, still null
  EXPECT_EQ(invoke("presence_clear", json::object()).text(), "null");
}

TEST_F(DesktopCommands, MediaCommandsNeedTheMediaHandle) {
  // This app manages nothing, so the command is found but its MediaHandle is not, and the answer
  // is an error text.
  testing::DesktopTestApp bare;
  auto result = invoke("media_clear", json::object(), &bare);
  EXPECT_EQ(result.text(),
            "state not managed for field `media` on command `media_clear`. You must call `.manage()` before "
            "using this command");
}

TEST_F(DesktopCommands, UpdateCommandsAnswerTheirTexts) {
  EXPECT_EQ(invoke("update_check", {{"channel", "nightly"}}).text(), "unknown update track");
  EXPECT_EQ(invoke("update_download", json::object()).text(),
            "no update staged \xE2\x80\x94 run update_check first");
  EXPECT_EQ(invoke("update_apply", json::object()).text(), "no update staged");
  // With an update staged but no download made, update_apply moves from its first refusal to the
  // second, so the two conditions are told apart.
  state_->pending_update.set(AvailableUpdate{"9.0.0", std::nullopt, std::nullopt, "https://u.test/p", "sig"});
  EXPECT_EQ(invoke("update_apply", json::object()).text(), "update not downloaded");
  EXPECT_TRUE(invoke("update_check", json::object()).is_error());
}

}  // namespace
}  // namespace vt
