#include "lib/app_state.h"
#include "lib/command.h"
#include "lib/player_commands.h"

namespace vt {

std::vector<Command> engine_commands() {
  return {
      {"player_play", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         auto song_id = call.args().text("songId");
         auto fade = call.args().boolean("fade");
         auto start = call.args().opt_f64("startPausedAt");
         player_play(call.app(), *state, song_id, fade, start);
         return CommandResult::null();
       }},
      {"player_preload", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         player_preload(call.app(), *state, call.args().text("songId"));
         return CommandResult::null();
       }},
      {"player_set_upcoming", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         auto ids = call.args().text_list("songIds");
         auto fade = call.args().boolean("fade");
         player_set_upcoming(*state, std::move(ids), fade);
         return CommandResult::null();
       }},
      {"player_pause", CommandKind::Sync,
       [](CommandCall& call) {
         player_pause(*call.state<AppState>());
         return CommandResult::null();
       }},
      {"player_resume", CommandKind::Sync,
       [](CommandCall& call) {
         player_resume(*call.state<AppState>());
         return CommandResult::null();
       }},
      {"player_stop", CommandKind::Sync,
       [](CommandCall& call) {
         player_stop(*call.state<AppState>());
         return CommandResult::null();
       }},
      {"player_seek", CommandKind::Sync,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         player_seek(*state, call.args().f64("positionSecs"));
         return CommandResult::null();
       }},
      {"player_set_volume", CommandKind::Sync,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         state->player.send(Cmd::SetVolume{call.args().f32("volume")});
         return CommandResult::null();
       }},
      {"player_status", CommandKind::Sync,
       [](CommandCall& call) {
         return CommandResult::json_text(call.state<AppState>()->player.get_status().to_json());
       }},
      {"eq_set", CommandKind::Sync,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         auto gains = call.args().f32_list("gains");
         auto enabled = call.args().boolean("enabled");
         eq_set(state->player, gains, enabled);
         return CommandResult::null();
       }},
      {"viz_samples", CommandKind::Sync,
       [](CommandCall& call) { return CommandResult::bytes(call.state<AppState>()->player.viz_bytes()); }},
      {"viz_spectrum", CommandKind::Sync,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         return CommandResult::bytes(state->player.spectrum_bytes(call.args().u64("bands")));
       }},
  };
}

}  // namespace vt
