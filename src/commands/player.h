#pragma once
// The bodies of the player commands. Posting commands never wait for the
// audio thread; `player_play` and `player_preload` find the song's buffer
// first (preloaded slot, track cache or a new download). The commands that
// steer playback run one after the other on the playback lane, so that
// their messages reach the engine in the order the page sent them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "core/app_state.h"

namespace vt {

void player_pause(AppState& state);
void player_resume(AppState& state);
void player_stop(AppState& state);
// Seconds below 0 or not a number seek to 0; too large, past the end.
void player_seek(AppState& state, double position_secs);

// Throw CommandError with the track source's text ("invalid song id", "not
// logged in"). `player_play` gives the number of the play it sent.
std::uint64_t player_play(AppHandle& app, AppState& state, const std::string& song_id, bool fade,
                          std::optional<double> start_paused_at);
void player_preload(AppHandle& app, AppState& state, const std::string& song_id);
// The songs to follow the one that sounds. With `for_play` the list follows
// that play only (see UpcomingLists::receive), counted from the song that
// sounded after `play_advanced` of its hand-overs; without it, from the
// song that sounds now, whatever play it belongs to.
void player_set_upcoming(AppState& state, std::vector<std::string> song_ids, bool fade,
                         std::optional<std::uint64_t> for_play = std::nullopt,
                         std::optional<std::uint32_t> play_advanced = std::nullopt);

// The first ten gains clamped to -12..+12 dB, missing bands at 0 dB.
void eq_set(const PlayerHandle& player, const std::vector<float>& gains, bool enabled);

}  // namespace vt
