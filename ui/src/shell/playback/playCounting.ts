// Which plays count: the now-playing report when a song starts, and the
// submission once it has played to its threshold or the engine moved past
// it, at most once in a row for a song.

import type { Accessor } from "solid-js";
import type { PlayerStatus, Song } from "../../api/types";
import { createPlayReports } from "./playReports";

export const SCROBBLE_CAP_SECS = 240;

export function createPlayCounting(account: Accessor<string>, onSubmitted: () => void) {
  const reports = createPlayReports(account);
  // the account whose play the current song is
  let owner = "";
  let lastSubmitted = "";
  // The song restored at start is the play it was before the quit: not yet
  // submitted then, it counts only from the moment it plays again.
  let restoredUnplayed = false;

  function submit(song: Song): void {
    lastSubmitted = song.id;
    reports.report(song.id, true, owner);
    // saved at once, so that a start after an abrupt end does not count it again
    onSubmitted();
  }

  return {
    lastSubmitted: () => lastSubmitted,
    /** `song` begins as a play of the account signed in now. */
    started(song: Song): void {
      owner = reports.ownerNow();
      reports.report(song.id, false, owner);
    },
    /** A song restored from the session, whose play began before the quit. */
    restored(submitted: string | undefined): void {
      owner = reports.ownerNow();
      if (submitted !== undefined) lastSubmitted = submitted;
      restoredUnplayed = true;
    },
    /** The engine moved past `song`: it counts unless it was cut short
     *  before its threshold (which `progress` submits on its own). */
    left(song: Song | undefined, cutShort: boolean): void {
      if (song && song.id !== lastSubmitted && !cutShort) submit(song);
    },
    /** A status of the song shown: submits it at its threshold. */
    progress(song: Song | undefined, st: PlayerStatus, held: boolean): void {
      if (held && st.active && !st.paused) restoredUnplayed = false;
      const duration = song?.duration ?? 0;
      if (!song || !held || restoredUnplayed || song.id === lastSubmitted || !st.active || duration <= 0) return;
      if (st.positionSecs >= Math.min(duration / 2, SCROBBLE_CAP_SECS)) submit(song);
    },
  };
}
