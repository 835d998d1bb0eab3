// The front end's half of playback: wires the play queue, the engine
// follower, the play reports, the session, radio and the song menus into
// the operations the shell hands to the views, the bar and the queue panel.

import { batch, type Accessor } from "solid-js";
import * as api from "../api/client";
import type { Song } from "../api/types";
import { createControls } from "./playback/controls";
import { createEngineFollower, type Play } from "./playback/engineFollower";
import { createPlayCounting } from "./playback/playCounting";
import { createPreferences } from "./playback/preferences";
import {
  autoNextIndex,
  manualNextIndex as nextByHand,
  upcomingIds,
  withLast,
  withMove,
  withNext,
  type Listing,
  type RepeatMode,
} from "./playback/queueLists";
import { createQueueState } from "./playback/queueState";
import { createRadio, RADIO_LEAD_SECS } from "./playback/radio";
import { createSession } from "./playback/session";
import { createSongMenus, type MenuRequest } from "./playback/songMenus";
import { createStarring } from "./playback/starring";

export { upcomingIds, sessionWindow } from "./playback/queueLists";
export type { RepeatMode } from "./playback/queueLists";
export type { MenuItem, MenuRequest } from "./playback/songMenus";
export { readVolume } from "./playback/preferences";

/** Previous restarts the song once it has played longer than this. */
const RESTART_SECS = 3;

export interface PlaybackDeps {
  signedIn: Accessor<boolean>;
  /** The signed-in account, as `accountKey` gives it; "" while signed out. */
  account: Accessor<string>;
  crossfade: Accessor<boolean>;
  radio: Accessor<boolean>;
  discordPresence: Accessor<boolean>;
  openQueue(): void;
  onStarChanged(): void;
  /** Shows (or, with undefined, removes) the song context menu. */
  setMenu(menu: MenuRequest | undefined): void;
  showToast(text: string): void;
}

/** A play with the list it was asked for from and the song's place in it. */
interface QueuedPlay extends Play {
  listing: Listing;
}

export function createPlayback(deps: PlaybackDeps) {
  const lists = createQueueState<QueuedPlay>();
  const controls = createControls();
  const counting = createPlayCounting(deps.account, () => session.save());
  const currentSong = lists.current;
  const { volume, repeat, setVolume, cycleRepeat } = createPreferences(() => sendUpcoming());
  const { starred, toggleStar } = createStarring(currentSong, deps.onStarChanged);

  /** Sends the upcoming songs of each list the engine may play from, tagged
   *  with the play each follows, so that a list sent for a play still out
   *  is never lined up behind the song of the one before. */
  function sendUpcoming(): void {
    for (const listing of [lists.sounding(), lists.proposal()]) {
      const id = listing?.play?.id;
      if (!listing || id === undefined) continue;
      const ids = listing.index === -1 ? [] : upcomingIds(listing.songs, listing.index, repeat());
      // said after how many of the play's hand-overs it was made, so that one
      // the engine made meanwhile does not line up the song it went to again
      const after = id === null ? undefined : engine.handOversFollowed(id);
      api.playerSetUpcoming(ids, deps.crossfade(), id ?? undefined, after).catch(() => {});
    }
  }

  const engine = createEngineFollower<QueuedPlay>(controls, deps.discordPresence, {
    shown: currentSong,
    numbered: () => sendUpcoming(),
    refused: (play) => lists.drop(play),
    opening: (play) => lists.commit(play.listing, play),
    taken(play, latest) {
      lists.commit(play.listing, play);
      if (!play.keepPaused) counting.started(play.song);
      // the latest play's list went out with its number
      if (!latest) sendUpcoming();
    },
    failed(play, reason) {
      deps.showToast(`Could not play ${play.song.title}: ${reason}`);
      lists.drop(play);
      sendUpcoming();
    },
    cutShort(reason) {
      const song = currentSong();
      if (song) deps.showToast(`Could not play the rest of ${song.title}: ${reason}`);
    },
    advanced(leftCutShort) {
      const target = autoNextIndex(lists.sounding(), repeat());
      const next = lists.sounding().songs[target];
      if (!next) return undefined;
      counting.left(currentSong(), leftCutShort);
      lists.moveTo(target);
      counting.started(next);
      sendUpcoming();
      return next;
    },
    progress(st, held) {
      counting.progress(currentSong(), st, held);
      const song = currentSong();
      const duration = song?.duration ?? 0;
      const { songs, index } = lists.sounding();
      if (radioOn() && song && duration > 0 && index === songs.length - 1 && duration - st.positionSecs <= RADIO_LEAD_SECS) {
        void fetchRadio().then((added) => added && sendUpcoming());
      }
    },
    async ended() {
      if (lists.sounding().index === -1) return;
      if (autoNextIndex(lists.sounding(), repeat()) !== -1 || (radioOn() && (await fetchRadio()))) {
        await playAt(lists.sounding(), autoNextIndex(lists.sounding(), repeat()));
      }
    },
  });

  const radioOn = () => deps.signedIn() && repeat() === "off" && deps.radio();
  const fetchRadio = createRadio(
    () => lists.sounding().songs,
    (added) => lists.edit((l) => withLast(l, added)),
  );
  const session = createSession(() => ({
    ...lists.sounding(),
    position: engine.positionSecs(),
    submitted: counting.lastSubmitted(),
  }));

  /** Plays the song at `index` of `songs`, starting at `from`. */
  function playAt({ songs }: Listing, index: number, from = 0, keepPaused = false, fade = false): Promise<void> {
    const song = songs[index];
    if (!song) return Promise.resolve();
    const play: QueuedPlay = { song, from, keepPaused, listing: { songs, index } };
    lists.propose(play.listing, play);
    return engine.start(play, fade);
  }

  const playIndex = (index: number, fade = false) => playAt(lists.shown(), index, 0, false, fade);

  function playQueue(list: Song[], at: number): Promise<void> {
    deps.openQueue();
    return playAt({ songs: list, index: at }, at);
  }

  const manualNextIndex = () => nextByHand(lists.shown(), repeat());

  function playNext(): void {
    const next = manualNextIndex();
    if (next !== -1) void playIndex(next);
  }

  function playPrevious(): void {
    // while a play is out the position shown is the old song's
    const at = lists.shown().index;
    if (!engine.loading() && engine.positionSecs() > RESTART_SECS) void seekTo(0);
    else if (at > 0) void playIndex(at - 1);
  }

  async function togglePause(): Promise<void> {
    if (!engine.held()) {
      const play = engine.pending();
      if (play) {
        // a song still being opened starts the way the last press asked
        const pause = !engine.startsPaused(play);
        controls.press(pause);
        if (pause) api.playerPause().catch(() => {});
      } else if (currentSong()) {
        // nothing loaded: Play starts the song shown where it stands
        await playAt(lists.sounding(), lists.sounding().index, engine.positionSecs());
      }
      return;
    }
    const pause = !engine.paused();
    controls.press(pause);
    try {
      await (pause ? api.playerPause() : api.playerResume());
    } catch {
      return;
    }
    engine.setPaused(pause);
  }

  async function seekTo(secs: number): Promise<void> {
    // the bar names the song that plays, but the engine applies a seek to
    // the play it is opening
    if (engine.loading() && engine.held()) return;
    engine.setPositionSecs(secs);
    try {
      await api.playerSeek(secs);
    } catch {
      return;
    }
    engine.publishPosition();
  }

  function reorderQueue(from: number, to: number): void {
    if (from === to) return;
    lists.editShown((l) => withMove(l, from, to));
    sendUpcoming();
  }

  /** Puts songs right after the song asked for (or, with an empty queue,
   *  plays them); `queueLast` at the end. What was added stays in whichever
   *  list the engine ends up playing from. */
  function queueSongs(songs: Song[], change: (l: Listing, added: Song[]) => Listing): void {
    if (lists.shown().songs.length === 0) {
      void playQueue(songs.slice(), 0);
      return;
    }
    lists.edit((l) => change(l, songs));
    sendUpcoming();
  }
  const queueNext = (songs: Song[]) => queueSongs(songs, withNext);
  const queueLast = (songs: Song[]) => queueSongs(songs, withLast);

  async function restoreSession(): Promise<void> {
    const saved = session.read();
    if (!saved) return;
    counting.restored(saved.submitted);
    batch(() => {
      lists.replace(saved);
      engine.showStopped(saved.position);
    });
    deps.openQueue();
    await playAt(saved, saved.index, saved.position, true);
  }

  function onMediaControl(action: string): void {
    const song = currentSong();
    if (action === "toggle" && song) void togglePause();
    else if (action === "play" && song && engine.paused()) void togglePause();
    else if ((action === "pause" || action === "stop") && song && !engine.paused()) void togglePause();
    else if (action === "next") playNext();
    else if (action === "previous") playPrevious();
  }

  function onMediaSeek(secs: number): void {
    if (currentSong() && typeof secs === "number") void seekTo(secs);
  }

  const menus = createSongMenus({
    playQueue: (list, at) => void playQueue(list, at),
    queueNext,
    queueLast,
    toggleStar: (song, value) => void toggleStar(song, value),
    setMenu: deps.setMenu,
    showToast: deps.showToast,
  });

  return {
    queue: () => lists.shown().songs,
    index: () => lists.shown().index,
    currentSong,
    paused: engine.paused,
    positionSecs: engine.positionSecs,
    volume,
    loading: engine.loading,
    awaited: engine.awaited,
    starred,
    repeat,
    manualNextIndex,
    sendUpcoming,
    playIndex,
    playQueue,
    playNext,
    playPrevious,
    togglePause,
    seekTo,
    setVolume,
    cycleRepeat,
    toggleStar,
    reorderQueue,
    startStatusPoll: engine.startStatusPoll,
    startSessionSave: session.startSaving,
    saveSession: session.save,
    restoreSession,
    onMediaControl,
    onMediaSeek,
    openSongMenu: menus.openSongMenu,
    openBulkMenu: menus.openBulkMenu,
  };
}

export type Playback = ReturnType<typeof createPlayback>;
