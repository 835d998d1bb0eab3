// The front end's half of playback: the play queue, the player's state as the
// front end sees it, and the commands that keep the engine in step with it.

import { batch, createSignal, type Accessor } from "solid-js";
import * as api from "../api/client";
import type { PlayerStatus, Song } from "../api/types";
import { dropLegacyCopies } from "../api/copies";
import { SWR_PREFIX } from "../api/swr";
import { removeStored, storeText } from "../lib/storage";
import { createPlayReports } from "./playReports";

export const UPCOMING_LIMIT = 50;
export const STATUS_POLL_MS = 250;
export const SESSION_SAVE_MS = 5000;
export const SESSION_RETRY_MS = 1000;
export const SESSION_WINDOW = 1000;
export const SESSION_LEAD = 200;
export const RESTART_SECS = 3;
export const SCROBBLE_CAP_SECS = 240;
export const RADIO_LEAD_SECS = 10;
export const RADIO_COUNT = 20;
export const PUBLISH_ART_SIZE = 512;

export const VOLUME_KEY = "vantorin.volume";
export const REPEAT_KEY = "vantorin.repeat";
export const SESSION_KEY = "vantorin.session";

export type RepeatMode = "off" | "all" | "one";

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

export interface MenuItem {
  label: string;
  action: () => void;
}

/** What the context menu shows: a single song (with its rating) or several. */
export interface MenuRequest {
  x: number;
  y: number;
  items: MenuItem[];
  song?: Song;
  rating?: { current: number; onRate: (rating: number) => void };
  songs?: Song[];
}

export function readVolume(): number {
  const text = localStorage.getItem(VOLUME_KEY);
  const v = text === null ? NaN : Number.parseFloat(text);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

export function readRepeat(): RepeatMode {
  const r = localStorage.getItem(REPEAT_KEY);
  return r === "all" || r === "one" ? r : "off";
}

/** The ids the engine should play after the song at `index`. */
export function upcomingIds(queue: readonly Song[], index: number, repeat: RepeatMode): string[] {
  const here = queue[index];
  if (repeat === "one") return here ? new Array<string>(UPCOMING_LIMIT).fill(here.id) : [];
  const ids = queue.slice(index + 1, index + 1 + UPCOMING_LIMIT).map((s) => s.id);
  if (repeat === "all" && queue.length > 0) {
    if (queue.length === 1) {
      if (ids.length === 0) ids.push(queue[0].id);
    } else {
      for (let i = 0; ids.length < UPCOMING_LIMIT; i = (i + 1) % queue.length) ids.push(queue[i].id);
    }
  }
  return ids;
}

/** The part of the queue that is saved: at most SESSION_WINDOW songs, keeping
 *  SESSION_LEAD before the current one where the queue allows. */
export function sessionWindow(length: number, index: number): { start: number; end: number } {
  const start = Math.max(0, Math.min(index - SESSION_LEAD, length - SESSION_WINDOW));
  return { start, end: Math.min(length, start + SESSION_WINDOW) };
}

/** A play from the moment it is asked for until the engine took it or
 *  could not open it. */
interface PendingPlay {
  song: Song;
  /** Where the song stood in the queue when it was asked for. */
  at: number;
  /** Where in the song it starts. */
  from: number;
  /** A restore: the song is loaded paused and no play is reported. */
  keepPaused: boolean;
  /** The list that `playQueue` replaced for this play: the one the song that
   *  sounds meanwhile plays from. */
  replaced?: Song[];
  /** Songs queued while it loads: right after it, and at the end. */
  addedNext?: Song[];
  addedLast?: Song[];
  /** The queue as it stood when the play was asked for. */
  list?: Song[];
  /** Its number, once the engine answered with it. */
  id?: number;
  /** Paused (true) or resumed (false) by the user while it was out. */
  userPaused?: boolean;
}

const count = (v: unknown): number => (typeof v === "number" ? v : 0);

/** The status as this page reads it: what an engine leaves out reads as
 *  none. */
function readStatus(st: PlayerStatus): PlayerStatus {
  return {
    ...st,
    failed: count(st.failed),
    failure: typeof st.failure === "string" ? st.failure : "",
    playId: count(st.playId),
    failedPlayId: count(st.failedPlayId),
    waiting: st.waiting === true,
    cut: count(st.cut),
  };
}

/** `list` with the songs queued while a play loaded put back in: those queued
 *  to play next right after `after`, the others at the end. */
function withAdded(list: readonly Song[], after: Song, play: PendingPlay): Song[] {
  const q = list.slice();
  const at = q.indexOf(after);
  q.splice(at === -1 ? q.length : at + 1, 0, ...(play.addedNext ?? []));
  q.push(...(play.addedLast ?? []));
  return q;
}

export function createPlayback(deps: PlaybackDeps) {
  const [queue, setQueue] = createSignal<Song[]>([]);
  const [index, setIndex] = createSignal(-1);
  // The song the bar names: the one the engine plays, or, when it holds
  // none, the one Play starts. It need not stand in the queue.
  const [current, setCurrent] = createSignal<Song>();
  const [paused, setPaused] = createSignal(true);
  const [positionSecs, setPositionSecs] = createSignal(0);
  const [volume, setVolumeSignal] = createSignal(readVolume());
  // the song of the play out, which only the latest play may change, and
  // whether the engine is to start it paused
  const [loadingSong, setLoadingSong] = createSignal<Song>();
  const [loadingPaused, setLoadingPaused] = createSignal(false);
  const loading = () => loadingSong() !== undefined;
  // Whether the engine holds the song the bar names (loaded, not ended).
  const [held, setHeld] = createSignal(false);
  // the engine's latest word on the song it holds
  const [engineWaits, setEngineWaits] = createSignal(false);
  const [enginePaused, setEnginePaused] = createSignal(true);
  const [starred, setStarred] = createSignal(false);
  const [repeat, setRepeat] = createSignal<RepeatMode>(readRepeat());
  const reports = createPlayReports(deps.account);

  let pending: PendingPlay | undefined;
  // Plays a newer one replaced that the engine may still take (it drops
  // them once it took or opened a newer one).
  let earlier: PendingPlay[] = [];
  // the number of the play whose song the bar names as held
  let heldId = 0;
  // the account whose play the current song is
  let owner = "";
  let lastSubmitted = "";
  // The song restored at start is the play it was before the quit: not yet
  // submitted then, it counts only from the moment it plays again.
  let restoredUnplayed = false;
  let lastRadioSeed = "";
  let advancedBase = -1;
  let endedBase = -1;
  let cutBase = -1;
  let pollsAsked = 0;
  let pollsRead = 0;
  // pause and resume commands sent: a status asked for before one of them
  // does not tell the pause state
  let pauseCommands = 0;

  const currentSong = (): Song | undefined => current();

  function setPending(play: PendingPlay | undefined): void {
    pending = play;
    showPending();
  }

  /** Shows the pending play as it now stands. */
  function showPending(): void {
    batch(() => {
      setLoadingSong(pending?.song);
      setLoadingPaused(pending !== undefined && (pending.keepPaused || pending.userPaused === true));
    });
  }

  /** The bar names the song being opened, to sound, while nothing else
   *  plays. */
  const opening = (): boolean => !held() && loading() && loadingSong() === current() && !loadingPaused();

  /** The song that should sound but does not yet, whose loading sign then
   *  stands where Play or Pause would: the song being opened while nothing
   *  else plays, the song held while the engine waits for its bytes, or the
   *  song loading when Play was pressed over a paused one meanwhile. */
  function awaited(): Song | undefined {
    if (opening()) return loadingSong();
    if (!held() || paused()) return undefined;
    if (engineWaits()) return current();
    return loading() && enginePaused() ? loadingSong() : undefined;
  }

  function autoNextIndex(): number {
    const q = queue();
    if (q.length === 0) return -1;
    if (repeat() === "one") return index();
    if (index() + 1 < q.length) return index() + 1;
    return repeat() === "all" ? 0 : -1;
  }

  /** Where the user stands in the queue: at the song asked for while its
   *  play is out, else at the song the bar names. */
  function userIndex(): number {
    // `loading` changes with `pending`: what reads this follows both
    if (!loading()) return index();
    return pending ? positionOf(pending.song, pending.at) : index();
  }

  function manualNextIndex(): number {
    const q = queue();
    if (q.length === 0) return -1;
    const at = userIndex();
    if (at + 1 < q.length) return at + 1;
    return repeat() !== "off" ? 0 : -1;
  }

  function sendUpcoming(at: number): void {
    const ids = at === -1 ? [] : upcomingIds(queue(), at, repeat());
    api.playerSetUpcoming(ids, deps.crossfade()).catch(() => {});
  }

  // Publications go out one after another, so a slow cover lookup cannot let
  // an older state overwrite a newer one.
  let publishing: Promise<void> = Promise.resolve();
  function publishNowPlaying(song: Song | undefined, position: number, isPaused: boolean): Promise<void> {
    publishing = publishing.then(() => publish(song, position, isPaused)).catch(() => {});
    return publishing;
  }

  async function publish(song: Song | undefined, position: number, isPaused: boolean) {
    if (!song) {
      api.mediaClear().catch(() => {});
      if (deps.discordPresence()) api.presenceClear().catch(() => {});
      return;
    }
    let art: string | null = null;
    if (song.coverArt) {
      try {
        art = await api.ndCoverUrl(song.coverArt, PUBLISH_ART_SIZE);
      } catch {
        art = null;
      }
    }
    const fields = {
      title: song.title,
      artist: song.artist ?? "",
      album: song.album ?? "",
      artUrl: art,
      durationSecs: song.duration ?? 0,
      positionSecs: position,
    };
    api.mediaUpdate({ ...fields, playing: !isPaused }).catch(() => {});
    if (deps.discordPresence()) api.presenceUpdate({ ...fields, paused: isPaused }).catch(() => {});
  }

  /** Where `song`, which stood at `at`, stands now: the queue may have
   *  changed (a "Play next", a reorder) while its play was out. -1 when it
   *  is no longer there. */
  function positionOf(song: Song | undefined, at: number): number {
    if (!song) return -1;
    const q = queue();
    if (q[at] === song) return at;
    const found = q.indexOf(song);
    if (found !== -1) return found;
    return q.findIndex((x) => x.id === song.id);
  }

  /** Names `song` in the bar, standing at `at` in the queue. */
  function show(song: Song | undefined, at: number, position: number, isPaused: boolean): void {
    batch(() => {
      setCurrent(song);
      setIndex(at);
      setPositionSecs(position);
      setPaused(isPaused);
      setStarred(Boolean(song?.starred));
    });
  }

  function playIndex(requested: number, fade = false): Promise<void> {
    const song = queue()[requested];
    if (!song) return Promise.resolve();
    return startPlay({ song, at: requested, from: 0, keepPaused: false }, fade);
  }

  /** Sends a play and waits for the engine to take it or to fail it. The
   *  song playing until then stays shown; with none playing, or once none
   *  plays, the new one is shown, stopped, from when the play is sent. */
  async function startPlay(play: PendingPlay, fade: boolean): Promise<void> {
    if (pending) {
      // an abandoned play's list was never played from: the held song's is,
      // with what was queued meanwhile
      if (pending.replaced) {
        play.replaced = pending.replaced;
        play.addedNext = pending.addedNext;
        play.addedLast = pending.addedLast;
      }
      earlier.push(pending);
    }
    play.list = queue();
    setPending(play);
    const startPausedAt = play.keepPaused || play.from > 0 ? Math.max(0, play.from) : undefined;
    let id: number;
    try {
      id = await api.playerPlay(play.song.id, fade, startPausedAt);
    } catch {
      earlier = earlier.filter((p) => p !== play);
      if (pending === play) {
        setPending(undefined);
        keepShownAfterFailure(play);
      }
      return;
    }
    play.id = id;
    if (pending !== play) return;
    if (!held()) show(play.song, positionOf(play.song, play.at), Math.max(0, play.from), true);
    // a song from the track cache is often taken before the next poll
    await poll().catch(() => {});
  }

  /** After a play that did not happen, the bar keeps the song it names. When
   *  that song is not in the list `playQueue` put in place for the play, the
   *  list it plays from comes back, with what was queued meanwhile, so that
   *  what follows it stays what the engine plays next. */
  function keepShownAfterFailure(play: PendingPlay): void {
    const shown = current();
    if (play.replaced && shown && positionOf(shown, index()) === -1) setQueue(withAdded(play.replaced, shown, play));
    const at = positionOf(shown, index());
    setIndex(at);
    // without a place in the queue the engine's upcoming list is left as is
    if (held() && at !== -1) sendUpcoming(at);
  }

  /** The engine's pause state, unless the user paused or resumed since the
   *  status was asked for (`commandsBefore` counts the commands then). */
  function pausedNow(st: PlayerStatus, commandsBefore: number): boolean {
    return pauseCommands === commandsBefore ? st.paused : paused();
  }

  /** Settles plays by their numbers: the latest when the engine took it or
   *  could not open it; an earlier one when the engine took it before the
   *  latest reached it, so that the bar names what sounds. */
  function settlePlays(st: PlayerStatus, commandsBefore: number): void {
    const play = pending;
    if (play?.id !== undefined && st.playId >= play.id) {
      taken(play, st);
      return;
    }
    const older = st.playId !== heldId ? earlier.find((p) => p.id === st.playId) : undefined;
    if (older) adopt(older, st, commandsBefore);
    if (play?.id !== undefined && st.failedPlayId >= play.id) {
      failed(play, st, commandsBefore);
      return;
    }
    const settled = Math.max(st.playId, st.failedPlayId);
    earlier = earlier.filter((p) => p.id === undefined || p.id > settled);
  }

  /** The engine took the latest play: its song is the one shown. */
  function taken(play: PendingPlay, st: PlayerStatus): void {
    setPending(undefined);
    earlier = [];
    // the engine starts it paused when the user paused while it opened
    const startPaused = play.keepPaused || play.userPaused === true;
    const at = hold(play, st, startPaused);
    if (!startPaused && st.paused) api.playerResume().catch(() => {});
    sendUpcoming(at);
  }

  /** The engine holds the song of `play`: the bar names it, its play is
   *  reported (a restore's is not) and published. Answers where the song
   *  stands in the queue. */
  function hold(play: PendingPlay, st: PlayerStatus, isPaused: boolean): number {
    // an end or advance up to now was the replaced song's
    endedBase = st.ended;
    advancedBase = st.advanced;
    heldId = play.id!;
    setHeld(true);
    const at = positionOf(play.song, play.at);
    show(play.song, at, st.positionSecs, isPaused);
    owner = reports.ownerNow();
    if (!play.keepPaused) reports.report(play.song.id, false, owner);
    void publishNowPlaying(play.song, st.positionSecs, isPaused);
    return at;
  }

  /** The engine could not open the latest play: what it held goes on. */
  function failed(play: PendingPlay, st: PlayerStatus, commandsBefore: number): void {
    setPending(undefined);
    earlier = [];
    // an end up to now was the replaced song's; its advances meanwhile are
    // followed by the caller as usual
    endedBase = st.ended;
    deps.showToast(`Could not play ${play.song.title}: ${st.failure}`);
    // a Play pressed during the open did not reach the song that went on
    if (held() && pausedNow(st, commandsBefore) !== paused()) {
      setPaused(!paused());
      void publishNowPlaying(current(), positionSecs(), paused());
    }
    keepShownAfterFailure(play);
  }

  /** The engine took a play a newer one replaced, and holds its song until
   *  the newer one is taken, if ever. */
  function adopt(play: PendingPlay, st: PlayerStatus, commandsBefore: number): void {
    const at = hold(play, st, pausedNow(st, commandsBefore));
    // should the newer play fail, the list this song plays from comes back
    if (pending && play.list) pending.replaced = play.list;
    else if (!pending) sendUpcoming(at);
  }

  function playQueue(list: Song[], at: number): Promise<void> {
    const replaced = queue();
    batch(() => {
      setQueue(list);
      setIndex(positionOf(current(), -1));
    });
    deps.openQueue();
    const song = list[at];
    if (!song) return Promise.resolve();
    return startPlay({ song, at, from: 0, keepPaused: false, replaced }, false);
  }

  function playNext(): void {
    const next = manualNextIndex();
    if (next !== -1) void playIndex(next);
  }

  function playPrevious(): void {
    // while a play is out the position shown is the old song's
    const at = userIndex();
    if (!loading() && positionSecs() > RESTART_SECS) void seekTo(0);
    else if (at > 0) void playIndex(at - 1);
  }

  async function togglePause(): Promise<void> {
    const song = current();
    if (!held()) {
      if (pending) {
        // a song still being loaded (a restore among them) plays once taken
        pending.keepPaused = false;
        pending.userPaused = false;
        showPending();
        return;
      }
      // nothing loaded: Play starts the song shown where it stands
      if (song) await startPlay({ song, at: index(), from: positionSecs(), keepPaused: false }, false);
      return;
    }
    pauseCommands++;
    try {
      if (paused()) {
        await api.playerResume();
        setPaused(false);
      } else {
        await api.playerPause();
        setPaused(true);
      }
    } catch {
      return;
    }
    // the engine applies it to the song being opened as well
    if (pending) {
      pending.userPaused = paused();
      showPending();
    }
    void publishNowPlaying(current(), positionSecs(), paused());
  }

  async function seekTo(secs: number): Promise<void> {
    // the bar names the song that plays, but the engine applies a seek to
    // the play it is opening
    if (pending && held()) return;
    setPositionSecs(secs);
    try {
      await api.playerSeek(secs);
    } catch {
      return;
    }
    void publishNowPlaying(current(), secs, paused());
  }

  function setVolume(value: number): void {
    const v = Math.min(1, Math.max(0, value));
    setVolumeSignal(v);
    api.playerSetVolume(v).catch(() => {});
    storeText(VOLUME_KEY, String(v));
  }

  function cycleRepeat(): void {
    const next: RepeatMode = repeat() === "off" ? "all" : repeat() === "all" ? "one" : "off";
    setRepeat(next);
    sendUpcoming(index());
    storeText(REPEAT_KEY, next);
  }

  async function toggleStar(song?: Song, value?: boolean): Promise<void> {
    const target = song ?? current();
    if (!target) return;
    const want = value ?? !(song ? Boolean(target.starred) : starred());
    try {
      await api.ndSetStarred(target.id, want);
    } catch (err) {
      console.error("star failed", err);
      return;
    }
    const cur = current();
    for (const rec of cur && cur !== target && cur.id === target.id ? [target, cur] : [target]) {
      if (want) rec.starred = new Date().toISOString();
      else delete rec.starred;
    }
    if (cur && cur.id === target.id) setStarred(want);
    deps.onStarChanged();
  }

  function reorderQueue(from: number, to: number): void {
    if (from === to) return;
    const q = queue().slice();
    const [moved] = q.splice(from, 1);
    if (!moved) return;
    q.splice(to, 0, moved);
    const cur = index();
    let next = cur;
    if (cur === -1) next = -1;
    else if (from === cur) next = to;
    else if (from < cur && to >= cur) next = cur - 1;
    else if (from > cur && to <= cur) next = cur + 1;
    batch(() => {
      setQueue(q);
      setIndex(next);
    });
    sendUpcoming(next);
  }

  /** Appends songs similar to the last one; answers whether any were added. */
  async function fetchRadio(): Promise<boolean> {
    const q = queue();
    const seed = q[q.length - 1];
    if (!seed || seed.id === lastRadioSeed) return false;
    lastRadioSeed = seed.id;
    const known = new Set(q.map((s) => s.id));
    let similar: Song[];
    try {
      similar = await api.ndGetSimilar(seed.id, RADIO_COUNT);
    } catch {
      return false;
    }
    const fresh = similar.filter((s) => !known.has(s.id));
    if (fresh.length === 0) return false;
    setQueue([...queue(), ...fresh]);
    return true;
  }

  function submit(song: Song): void {
    lastSubmitted = song.id;
    reports.report(song.id, true, owner);
  }

  /** Follows one hand-over of the engine. The song it left counts as played
   *  when it ended there; one cut short counts only if it reached the
   *  threshold, which the poll has submitted already. */
  function advanceStep(st: PlayerStatus, leftCutShort: boolean): boolean {
    const target = autoNextIndex();
    const next = queue()[target];
    if (!next) return false;
    const cur = current();
    if (cur && cur.id !== lastSubmitted && !leftCutShort) submit(cur);
    // the engine plays the song it advanced to, whatever it held before
    const wasHeld = held();
    setHeld(true);
    show(next, target, 0, wasHeld ? paused() : st.paused);
    owner = reports.ownerNow();
    reports.report(next.id, false, owner);
    void publishNowPlaying(next, 0, false);
    sendUpcoming(target);
    return true;
  }

  async function poll(): Promise<void> {
    const asked = ++pollsAsked;
    const commandsBefore = pauseCommands;
    const raw = await api.playerStatus();
    // an answer overtaken by a later one says nothing new
    if (!raw || asked < pollsRead) return;
    pollsRead = asked;
    const st = readStatus(raw);
    if (advancedBase === -1) advancedBase = st.advanced;
    if (endedBase === -1) endedBase = st.ended;
    if (cutBase === -1) cutBase = st.cut;
    // the song cut short is the one held until now, whatever was taken since
    const cutNow = st.cut > cutBase;
    if (cutNow) {
      cutBase = st.cut;
      const song = current();
      if (held() && song) deps.showToast(`Could not play the rest of ${song.title}: ${st.failure}`);
    }
    settlePlays(st, commandsBefore);
    // While a play is out the advances wait: they belong to the song it
    // replaces, and only count when the play did not happen.
    const advancedNow = st.advanced > advancedBase;
    if (advancedNow && !pending) {
      const n = st.advanced - advancedBase;
      advancedBase = st.advanced;
      // a cut is the first of the hand-overs seen in one status
      for (let i = 0; i < n; i++) if (!advanceStep(st, cutNow && i === 0)) break;
    }
    if (held() && !st.active) {
      // the engine let go of the song shown: it stopped at its end
      setHeld(false);
      const song = current();
      const endedNow = st.ended !== endedBase;
      batch(() => {
        setPaused(true);
        if (endedNow) setPositionSecs(0);
      });
      void publishNowPlaying(song, positionSecs(), true);
    }
    // with nothing else playing the bar names the song being opened
    if (!held() && pending?.id !== undefined && current() !== pending.song) {
      show(pending.song, positionOf(pending.song, pending.at), Math.max(0, pending.from), true);
    }
    batch(() => {
      if (held()) setPositionSecs(st.positionSecs);
      setEngineWaits(st.waiting);
      setEnginePaused(st.paused);
    });
    if (pending) {
      endedBase = st.ended;
      return;
    }
    const song = current();
    const duration = song?.duration ?? 0;
    if (held() && st.active && !st.paused) restoredUnplayed = false;
    if (song && held() && !restoredUnplayed && song.id !== lastSubmitted && st.active && duration > 0) {
      if (st.positionSecs >= Math.min(duration / 2, SCROBBLE_CAP_SECS)) submit(song);
    }
    const signedIn = deps.signedIn();
    if (
      signedIn &&
      repeat() === "off" &&
      deps.radio() &&
      song &&
      duration > 0 &&
      index() === queue().length - 1 &&
      duration - st.positionSecs <= RADIO_LEAD_SECS
    ) {
      void fetchRadio().then((added) => {
        if (added) sendUpcoming(index());
      });
    }
    // a song cut short with nothing queued after it in the engine ends there
    if (st.ended > endedBase || (cutNow && !advancedNow && !st.active)) {
      endedBase = st.ended;
      if (index() === -1) return;
      if (autoNextIndex() !== -1) {
        await playIndex(autoNextIndex());
      } else if (signedIn && repeat() === "off" && deps.radio() && (await fetchRadio())) {
        await playIndex(autoNextIndex());
      }
    }
  }

  // ------------------------------------------------------------ context menus

  /** Puts songs right after the current one, or plays them when the queue is
   *  empty. While a play loads, this and `queueLast` act around its song,
   *  and what they add is also kept for the list that comes back should the
   *  play fail. */
  function queueNext(songs: Song[]): void {
    if (queue().length === 0) {
      void playQueue(songs.slice(), 0);
      return;
    }
    const at = userIndex();
    const q = queue().slice();
    q.splice(at + 1, 0, ...songs);
    setQueue(q);
    if (pending) pending.addedNext = [...songs, ...(pending.addedNext ?? [])];
    sendUpcoming(userIndex());
  }

  function queueLast(songs: Song[]): void {
    if (queue().length === 0) {
      void playQueue(songs.slice(), 0);
      return;
    }
    setQueue([...queue(), ...songs]);
    if (pending) pending.addedLast = [...(pending.addedLast ?? []), ...songs];
    sendUpcoming(userIndex());
  }

  async function copyShareLink(song: Song): Promise<void> {
    try {
      const url = await api.ndCreateShare(song.id);
      await navigator.clipboard.writeText(url);
      deps.showToast("Share link copied");
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      deps.showToast(
        text.toLowerCase().includes("shar") ? "Sharing is disabled on this Navidrome server" : `Share failed: ${text}`,
      );
    }
  }

  function rate(song: Song, rating: number): void {
    api.ndSetRating(song.id, rating).catch((err) => console.error("rating failed", err));
    if (rating === 0) delete song.userRating;
    else song.userRating = rating;
  }

  function stopEvent(e: MouseEvent): void {
    e.preventDefault();
    e.stopPropagation();
  }

  function openSongMenu(e: MouseEvent, list: Song[], at: number, extra: MenuItem[] = []): void {
    stopEvent(e);
    const song = list[at];
    if (!song) return;
    deps.setMenu({
      x: e.clientX,
      y: e.clientY,
      song,
      items: [
        { label: "Play", action: () => void playQueue(list, at) },
        { label: "Play next", action: () => queueNext([song]) },
        { label: "Add to queue", action: () => queueLast([song]) },
        {
          label: song.starred ? "Unfavorite" : "Favorite",
          action: () => void toggleStar(song, !song.starred),
        },
        { label: "Copy share link", action: () => void copyShareLink(song) },
        ...extra,
      ],
      rating: { current: song.userRating ?? 0, onRate: (r) => rate(song, r) },
    });
  }

  function openBulkMenu(e: MouseEvent, songs: Song[]): void {
    stopEvent(e);
    deps.setMenu({
      x: e.clientX,
      y: e.clientY,
      songs,
      items: [
        { label: `Play ${songs.length} tracks`, action: () => void playQueue(songs, 0) },
        { label: "Play next", action: () => queueNext(songs) },
        { label: "Add to queue", action: () => queueLast(songs) },
      ],
    });
  }

  /** Follows the engine signed in or not, so that the media controls act on
   *  what it plays; what is reported to a server waits for its account. */
  function startStatusPoll(): () => void {
    const timer = setInterval(() => {
      poll().catch(() => {});
    }, STATUS_POLL_MS);
    return () => clearInterval(timer);
  }

  let sessionRetry: ReturnType<typeof setTimeout> | undefined;

  /** Writes the session; a refused write is retried until one lands, since
   *  losing it loses the queue and the playing song at the next start. */
  function saveSession(): void {
    clearTimeout(sessionRetry);
    sessionRetry = undefined;
    const q = queue();
    const at = index();
    if (q.length === 0 || at === -1) return;
    const { start, end } = sessionWindow(q.length, at);
    const text = JSON.stringify({
      songs: q.slice(start, end),
      index: at - start,
      position: positionSecs(),
      // so that the play restored at the next start is not submitted twice
      submitted: lastSubmitted,
    });
    if (storeText(SESSION_KEY, text)) return;
    // make room by dropping reply copies an earlier version left there
    if (dropLegacyCopies(SWR_PREFIX) > 0 && storeText(SESSION_KEY, text)) return;
    console.error("session save failed: web storage refused the write; retrying");
    sessionRetry = setTimeout(saveSession, SESSION_RETRY_MS);
  }

  function startSessionSave(): () => void {
    const timer = setInterval(saveSession, SESSION_SAVE_MS);
    window.addEventListener("beforeunload", saveSession);
    return () => {
      clearInterval(timer);
      clearTimeout(sessionRetry);
      window.removeEventListener("beforeunload", saveSession);
    };
  }

  async function restoreSession(): Promise<void> {
    const text = localStorage.getItem(SESSION_KEY);
    if (text === null) return;
    let saved: { songs?: unknown; index?: unknown; position?: unknown; submitted?: unknown };
    try {
      saved = JSON.parse(text);
    } catch {
      removeStored(SESSION_KEY);
      return;
    }
    const songs = Array.isArray(saved?.songs) ? (saved.songs as Song[]) : [];
    const at = typeof saved?.index === "number" ? saved.index : -1;
    const song = songs[at];
    if (!song) return;
    const position = typeof saved.position === "number" ? saved.position : 0;
    // a session saved by an earlier version does not say
    if (typeof saved.submitted === "string") lastSubmitted = saved.submitted;
    restoredUnplayed = true;
    batch(() => {
      setQueue(songs);
      show(song, at, position, true);
    });
    setHeld(false);
    deps.openQueue();
    await startPlay({ song, at, from: position, keepPaused: true }, false);
  }

  function onMediaControl(action: string): void {
    const song = currentSong();
    switch (action) {
      case "toggle":
        if (song) void togglePause();
        break;
      case "play":
        if (song && paused()) void togglePause();
        break;
      case "pause":
      case "stop":
        if (song && !paused()) void togglePause();
        break;
      case "next":
        playNext();
        break;
      case "previous":
        playPrevious();
        break;
    }
  }

  function onMediaSeek(secs: number): void {
    if (currentSong() && typeof secs === "number") void seekTo(secs);
  }

  return {
    queue,
    index,
    currentSong,
    paused,
    positionSecs,
    volume,
    loading,
    awaited,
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
    startStatusPoll,
    startSessionSave,
    saveSession,
    restoreSession,
    onMediaControl,
    onMediaSeek,
    openSongMenu,
    openBulkMenu,
  };
}

export type Playback = ReturnType<typeof createPlayback>;
