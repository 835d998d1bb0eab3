/*
 * Connects the page's playback, equaliser and visualiser commands to the player in the shared
 * state. Playing a song first finds its buffer, from the preload slot or by fetching the track,
 * then gives the play a number and sends both to the player. That number ties the later steps
 * together: the page gets it as the result, and a list of upcoming songs may name the play it was
 * made for. Pause, resume, stop, seek and volume are just messages sent to the player, while
 * status and visualiser data are read straight from it.
 */
#include <algorithm>
#include <array>

#include "commands/player.h"
#include "commands/tables.h"
#include "core/app_state.h"
#include "core/command.h"
#include "player/eq.h"
#include "tracks/track_cache.h"

namespace vt {

// The commands that steer playback are asynchronous and share the Playback lane; some may have to
// fetch a track first. The status, equaliser and visualiser commands are synchronous and name no
// lane, so keep slow work out of them.
std::vector<Command> engine_commands() {
  return {
      {"player_play", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         auto song_id = call.args().text("songId");
         auto fade = call.args().boolean("fade");
         auto start = call.args().opt_f64("startPausedAt");
         // The answer is the play's number, which the page can hand back as `forPlay` when it sets
         // the upcoming songs.
         return CommandResult::json(player_play(call.app(), *state, song_id, fade, start));
       },
       CommandLane::Playback},
      {"player_preload", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         player_preload(call.app(), *state, call.args().text("songId"));
         return CommandResult::null();
       },
       CommandLane::Playback},
      {"player_set_upcoming", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         auto ids = call.args().text_list("songIds");
         auto fade = call.args().boolean("fade");
         auto for_play = call.args().opt_u64("forPlay");
         auto play_advanced = call.args().opt_u32("playAdvanced");
         player_set_upcoming(*state, std::move(ids), fade, for_play, play_advanced);
         return CommandResult::null();
       },
       CommandLane::Playback},
      {"player_pause", CommandKind::Async,
       [](CommandCall& call) {
         player_pause(*call.state<AppState>());
         return CommandResult::null();
       },
       CommandLane::Playback},
      {"player_resume", CommandKind::Async,
       [](CommandCall& call) {
         player_resume(*call.state<AppState>());
         return CommandResult::null();
       },
       CommandLane::Playback},
      {"player_stop", CommandKind::Async,
       [](CommandCall& call) {
         player_stop(*call.state<AppState>());
         return CommandResult::null();
       },
       CommandLane::Playback},
      {"player_seek", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         player_seek(*state, call.args().f64("positionSecs"));
         return CommandResult::null();
       },
       CommandLane::Playback},
      {"player_set_volume", CommandKind::Async,
       [](CommandCall& call) {
         auto state = call.state<AppState>();
         state->player.send(Cmd::SetVolume{call.args().f32("volume")});
         return CommandResult::null();
       },
       CommandLane::Playback},
      {"player_status", CommandKind::Sync,
       [](CommandCall& call) {
         // The status writes its own JSON, so the text is passed on without being encoded again.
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

void player_pause(AppState& state) { state.player.send(Cmd::Pause{}); }
void player_resume(AppState& state) { state.player.send(Cmd::Resume{}); }
void player_stop(AppState& state) { state.player.send(Cmd::Stop{}); }

void player_seek(AppState& state, double position_secs) {
  state.player.send(Cmd::Seek{secs_to_duration(position_secs)});
}

namespace {

// The preloaded buffer of the song, unless its download failed: such a buffer
// can never be played to its end, so the song is fetched afresh instead.
std::optional<StreamBuf> usable_preload(AppState& state, const std::string& song_id) {
  // The song, the failure state and the copy are all taken under one hold of the slot, so another
  // preload cannot replace the track between test and copy. The slot keeps its entry, so the same
  // preload can serve again. Only a failure rules a buffer out; nothing here asks whether its
  // download has finished.
  return state.preloaded.with([&](const std::optional<PreloadedTrack>& pre) {
    const bool usable = pre && pre->song_id == song_id && !pre->buf.failed_before_end();
    return usable ? std::optional<StreamBuf>(pre->buf) : std::nullopt;
  });
}

}  // namespace

std::uint64_t player_play(AppHandle& app, AppState& state, const std::string& song_id, bool fade,
                          std::optional<double> start_paused_at) {
  std::optional<StreamBuf> buf = usable_preload(state, song_id);
  if (!buf) {
    auto track = get_track_stream(app, state, song_id);
    // The error has to be tested before the buffer is taken out. Throwing here also leaves the
    // play counter and the current playback as they were.
    if (!track) throw CommandError(track.error);
    buf = std::move(track.buf);
  }
  std::optional<PlayDuration> start;
  if (start_paused_at) start = secs_to_duration(*start_paused_at);
  // Counted up only once a buffer is in hand, so a failed fetch uses no number: after play 3, a
  // failed attempt and then a good one, the good one is 4. It is also counted before the send, so
  // a list naming this play is not turned away as coming from the future.
  const std::uint64_t number = ++state.last_play_number;
  state.player.send(Cmd::Play{std::move(*buf), fade, start, number});
  return number;
}

void player_preload(AppHandle& app, AppState& state, const std::string& song_id) {
  // Asking again for a song already held costs nothing, but a preload whose download failed does
  // not count as held and is fetched anew.
  if (usable_preload(state, song_id)) return;
  auto track = get_track_stream(app, state, song_id);
  if (!track) throw CommandError(track.error);
  // The slot holds one track, so this replaces any earlier preload. It is reached only after a
  // successful fetch; until then the earlier one stays usable.
  state.preloaded.set(PreloadedTrack{song_id, std::move(*track.buf)});
}

void player_set_upcoming(AppState& state, std::vector<std::string> song_ids, bool fade,
                         std::optional<std::uint64_t> for_play, std::optional<std::uint32_t> play_advanced) {
  // No play has the number 0, and none can follow a number not given yet.
  const std::uint64_t play = for_play.value_or(0);
  // If the last play is 5, a list for play 6 is dropped without an error, while lists for 5 or 4
  // go on to `receive`. A list without a number counts as 0 and so passes this test.
  if (play > state.last_play_number.load()) return;
  state.upcoming.with([&](UpcomingLists& lists) {
    // The player's status is read while the lists are held, so no other list can be received
    // between that reading and its use.
    lists.receive(Upcoming{std::move(song_ids), fade, 0, play}, play_advanced, state.player.get_status());
  });
}

void eq_set(const PlayerHandle& player, const std::vector<float>& gains, bool enabled) {
  player.set_eq(eq_gains_from(gains), enabled);
}

}  // namespace vt
