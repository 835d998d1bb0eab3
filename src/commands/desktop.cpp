#include <utility>

#include "commands/tables.h"
#include "core/app_state.h"
#include "core/command.h"
#include "keyring/credentials.h"
#include "media/media_handle.h"
#include "net/blocking.h"
#include "presence/presence.h"

namespace vt {

namespace {

template <typename Fn>
CommandResult in_keyring(Fn fn) {
  try {
    return run_blocking(std::move(fn));
  } catch (const KeyringError& e) {
    return CommandResult::error(e.what());
  }
}

}  // namespace

std::vector<Command> desktop_commands() {
  return {
      {"media_update", CommandKind::Sync,
       [](CommandCall& call) {
         auto media = call.state<MediaHandle>("media");
         const Args& a = call.args();
         MediaCmd::Update update;
         update.title = a.text("title");
         update.artist = a.text("artist");
         update.album = a.text("album");
         update.art_url = a.opt_text("artUrl");
         update.duration_secs = a.f64("durationSecs");
         update.position_secs = a.f64("positionSecs");
         update.playing = a.boolean("playing");
         media->send(MediaCmd{std::move(update)});
         return CommandResult::null();
       }},
      {"media_clear", CommandKind::Sync,
       [](CommandCall& call) {
         call.state<MediaHandle>("media")->send(MediaCmd{MediaCmd::Clear{}});
         return CommandResult::null();
       }},
      {"presence_update", CommandKind::Sync,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         const Args& a = call.args();
         PresenceCmd::Update update;
         update.title = a.text("title");
         update.artist = a.text("artist");
         update.album = a.text("album");
         update.art_url = a.opt_text("artUrl");
         update.duration_secs = a.f64("durationSecs");
         update.position_secs = a.f64("positionSecs");
         update.paused = a.boolean("paused");
         if (state->presence) state->presence->send(PresenceCmd{std::move(update)});
         return CommandResult::null();
       }},
      {"presence_clear", CommandKind::Sync,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         if (state->presence) state->presence->send(PresenceCmd{PresenceCmd::Clear{}});
         return CommandResult::null();
       }},
      {"credentials_save", CommandKind::Async,
       [](CommandCall& call) {
         auto server = call.args().text("server");
         auto username = call.args().text("username");
         auto password = call.args().text("password");
         return in_keyring([&] {
           credentials_save(server, username, password);
           return CommandResult::null();
         });
       }},
      {"credentials_load", CommandKind::Async,
       [](CommandCall& call) {
         auto server = call.args().text("server");
         auto username = call.args().text("username");
         return in_keyring([&] {
           auto password = credentials_load(server, username);
           return password ? CommandResult::json(*password) : CommandResult::null();
         });
       }},
      {"credentials_clear", CommandKind::Async,
       [](CommandCall& call) {
         auto server = call.args().text("server");
         auto username = call.args().text("username");
         return in_keyring([&] {
           credentials_clear(server, username);
           return CommandResult::null();
         });
       }},
  };
}

}  // namespace vt
