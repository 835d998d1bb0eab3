/*
 * Builds the table of desktop commands and carries out the update steps behind some of them. Media
 * and presence commands only pack their arguments into a message and send it to a handle, while
 * credential commands run through run_blocking. An update passes through two slots of the shared
 * state: a check fills pending_update and empties staged_update, a download fills staged_update,
 * and applying requires both to hold the same release. UpdateError and KeyringError are turned
 * into error results here.
 */
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/desktop.h"
#include "commands/tables.h"
#include "config/app_config.h"
#include "core/app_state.h"
#include "core/command.h"
#include "keyring/credentials.h"
#include "media/media_handle.h"
#include "net/blocking.h"
#include "net/url.h"
#include "presence/presence.h"

namespace vt {

namespace {

// Only UpdateError becomes an error result; any other exception passes through to the caller.
template <typename Fn>
CommandResult updating(Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const UpdateError& e) {
    return CommandResult::error(e.what());
  }
}

// The callables passed in capture the command's local strings by reference, so they must have
// finished before the command returns.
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
         // Without a presence handle the update is dropped, and the command still succeeds with
         // null.
         if (state->presence) state->presence->send(PresenceCmd{std::move(update)});
         return CommandResult::null();
       }},
      {"presence_clear", CommandKind::Sync,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         if (state->presence) state->presence->send(PresenceCmd{PresenceCmd::Clear{}});
         return CommandResult::null();
       }},
      {"update_check", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         auto channel = call.args().text("channel");
         return updating([&] {
           // The check returns JSON already written out as text, hence json_text; null tells the
           // caller that no update was found.
           auto info = update_check(*state, configured_update_config(), channel);
           return info ? CommandResult::json_text(std::move(*info)) : CommandResult::null();
         });
       }},
      {"update_download", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         return updating([&] {
           update_download(*state, configured_update_config());
           return CommandResult::null();
         });
       }},
      {"update_apply", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         // The return type is spelled out because the body has no return statement and would
         // otherwise be deduced as void. update_apply leaves by an exception or by ending the
         // process, so no success result exists.
         return updating([&]() -> CommandResult {
           update_apply(call.app(), *state, configured_update_config());
         });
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
           // A password that is not found gives null, not an error.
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

UpdateConfig configured_update_config() {
  return UpdateConfig{std::string(update_base()), std::string(update_pubkey()), app_config().version,
                      {}, nullptr};
}

UpdateClient channel_updater(const UpdateConfig& config, const std::string& track) {
  // The track becomes a path segment of the endpoint, so only these three words are let through;
  // "beta" gives base/beta/ followed by the placeholders.
  if (track != "dev" && track != "beta" && track != "stable") throw UpdateError("unknown update track");
  std::string endpoint = config.base + "/" + track + "/{{target}}/{{arch}}/{{current_version}}";
  auto parsed = Url::parse(endpoint);
  if (!parsed) throw UpdateError("bad endpoint: " + std::string(parsed.error().message()));
  UpdateSettings settings;
  settings.endpoint = parsed->href();
  settings.pubkey = config.pubkey;
  settings.current_version = config.current_version;
  settings.install_path = config.install_path;
  settings.http = config.http;
  settings.max_package_bytes = config.max_package_bytes;
  return UpdateClient(std::move(settings));
}

std::optional<std::string> update_check(AppState& state, const UpdateConfig& config,
                                        const std::string& channel) {
  UpdateClient client = channel_updater(config, channel);
  auto found = client.check();
  // Finding nothing leaves both slots as they were, so an earlier pending or staged release stays
  // usable.
  if (!found) return std::nullopt;
  nlohmann::ordered_json info;
  // The fields are copied into the reply before the release is moved into its slot below.
  info["version"] = found->version;
  info["notes"] = found->notes.value_or("");
  state.pending_update.set(std::move(*found));
  // This discards the package even when the check found the same release again, so a new download
  // is needed before applying.
  state.staged_update.set(std::nullopt);
  return info.dump();
}

namespace {

// True when the staged package is the pending release's.
bool staged_for(AppState& state, const AvailableUpdate& release) {
  // Comparing inside the slot's lock avoids copying the whole package just to look at its release.
  return state.staged_update.with(
      [&](const std::optional<StagedUpdate>& staged) { return staged && staged->release == release; });
}

// A check that finds another release while a download runs replaces the
// pending release; the download then fetches the new one, a few times at
// most before it gives up.
constexpr int kDownloadRounds = 3;

}  // namespace

void update_download(AppState& state, const UpdateConfig& config) {
  // Normally round 0 downloads and round 1 finds the package staged and returns. If a check swaps
  // release A for B during round 0, round 1 downloads B and round 2 returns.
  for (int round = 0; round < kDownloadRounds; ++round) {
    // This is a copy, so the slot is not locked during the download and a check can replace the
    // release meanwhile.
    auto pending = state.pending_update.get();
    if (!pending) throw UpdateError("no update staged \xE2\x80\x94 run update_check first");
    if (staged_for(state, *pending)) return;
    // The channel only chooses the manifest; downloading needs none.
    UpdateClient client = channel_updater(config, "dev");
    auto package = client.download(*pending);
    // The package is stored together with the release it was fetched for, which lets a later
    // comparison notice that the pending one has changed.
    state.staged_update.set(StagedUpdate{std::move(*pending), std::move(package)});
  }
  // The third download is followed by no further round, so its outcome is tested here. It also
  // fails if yet another release became pending during that download.
  auto pending = state.pending_update.get();
  if (!pending || !staged_for(state, *pending)) throw UpdateError("update not downloaded");
}

void update_apply(AppHandle& app, AppState& state, const UpdateConfig& config) {
  auto pending = state.pending_update.get();
  if (!pending) throw UpdateError("no update staged");
  // Both values are copies, so a check running at the same time cannot change what is installed
  // once they have been compared. If 1.2 is pending while the package is for 1.1, the call throws
  // and nothing is installed.
  auto staged = state.staged_update.get();
  if (!staged || staged->release != *pending) throw UpdateError("update not downloaded");
  UpdateClient client = channel_updater(config, "dev");
  client.install(*pending, staged->package);
  // Reached only when install did not throw; a failed installation leaves the program running and
  // is reported as an error.
  app.restart();
  std::abort();  // restart does not return
}

}  // namespace vt
