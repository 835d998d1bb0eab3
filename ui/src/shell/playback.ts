// The front end's half of playback: the play queue, the player's state as the
// front end sees it, and the commands that keep the engine in step with it.

import { batch, createSignal, type Accessor } from "solid-js";
import * as api from "../api/client";
import type { Song } from "../api/types";
import { dropLegacyCopies } from "../api/copies";
import { SWR_PREFIX } from "../api/swr";
import { removeStored, storeText } from "../lib/storage";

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

export function createPlayback(deps: PlaybackDeps) {
  const [queue, setQueue] = createSignal<Song[]>([]);
  const [index, setIndex] = createSignal(-1);
  const [paused, setPaused] = createSignal(true);
  const [positionSecs, setPositionSecs] = createSignal(0);
  const [volume, setVolumeSignal] = createSignal(readVolume());
  const [loading, setLoading] = createSignal(false);
  const [starred, setStarred] = createSignal(false);
  const [repeat, setRepeat] = createSignal<RepeatMode>(readRepeat());

  let generation = 0;
  // False while the engine holds nothing for the current song (a restored
  // session whose play failed): its status position then says nothing about
  // the song shown, and must not replace the restored one.
  let engineHasSong = true;
  let lastSubmitted = "";
  let lastRadioSeed = "";
  let advancedBase = -1;
  let endedBase = -1;
  // The engine's `plays` as last read, and, while the engine has not yet
  // taken the latest play we sent, the value it had before: an advance the
  // engine reports until that play is taken belongs to the song the play
  // replaces, and must not move the queue away from the song just played.
  let playsSeen = -1;
  let playsBeforeOurs: number | undefined;

  const currentSong = (): Song | undefined => queue()[index()];

  function autoNextIndex(): number {
    const q = queue();
    if (q.length === 0) return -1;
    if (repeat() === "one") return index();
    if (index() + 1 < q.length) return index() + 1;
    return repeat() === "all" ? 0 : -1;
  }

  function manualNextIndex(): number {
    const q = queue();
    if (q.length === 0) return -1;
    if (index() + 1 < q.length) return index() + 1;
    return repeat() !== "off" ? 0 : -1;
  }

  function sendUpcoming(at: number): void {
    api.playerSetUpcoming(upcomingIds(queue(), at, repeat()), deps.crossfade()).catch(() => {});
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
   *  changed (a "Play next", a reorder) while its play was out. */
  function positionOf(song: Song, at: number): number {
    const q = queue();
    if (q[at] === song) return at;
    const found = q.indexOf(song);
    return found === -1 ? at : found;
  }

  async function playIndex(requested: number, fade = false): Promise<void> {
    const song = queue()[requested];
    if (!song) return;
    const gen = ++generation;
    setLoading(true);
    const playsBefore = playsSeen;
    try {
      await api.playerPlay(song.id, fade);
      if (gen !== generation) return;
      awaitEngineTaking(playsBefore);
      const at = positionOf(song, requested);
      engineHasSong = true;
      batch(() => {
        setIndex(at);
        setPaused(false);
        setPositionSecs(0);
        setStarred(Boolean(song.starred));
      });
      api.ndScrobble(song.id, false).catch(() => {});
      void publishNowPlaying(song, 0, false);
      sendUpcoming(at);
    } catch {
      // the queue stays as it was set; nothing is shown
    } finally {
      if (gen === generation) setLoading(false);
    }
  }

  function playQueue(list: Song[], at: number): Promise<void> {
    setQueue(list);
    deps.openQueue();
    return playIndex(at);
  }

  function playNext(): void {
    const next = manualNextIndex();
    if (next !== -1) void playIndex(next);
  }

  function playPrevious(): void {
    if (positionSecs() > RESTART_SECS) void seekTo(0);
    else if (index() > 0) void playIndex(index() - 1);
  }

  async function togglePause(): Promise<void> {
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
    void publishNowPlaying(currentSong(), positionSecs(), paused());
  }

  async function seekTo(secs: number): Promise<void> {
    setPositionSecs(secs);
    try {
      await api.playerSeek(secs);
    } catch {
      return;
    }
    void publishNowPlaying(currentSong(), secs, paused());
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
    const target = song ?? currentSong();
    if (!target) return;
    const want = value ?? !(song ? Boolean(target.starred) : starred());
    try {
      await api.ndSetStarred(target.id, want);
    } catch (err) {
      console.error("star failed", err);
      return;
    }
    const cur = currentSong();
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
    if (from === cur) next = to;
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
    api.ndScrobble(song.id, true).catch(() => {});
  }

  /** Notes that a play was handed to the engine when its `plays` read
   *  `before` (-1: not read yet; the first poll then takes the counters as
   *  they are, and a later change of `plays` shows the play taken). */
  function awaitEngineTaking(before: number): void {
    playsBeforeOurs = before === -1 ? undefined : before;
  }

  function advanceStep(): boolean {
    const target = autoNextIndex();
    const next = queue()[target];
    if (!next) return false;
    const cur = currentSong();
    if (cur && cur.id !== lastSubmitted) submit(cur);
    // the engine plays the song it advanced to, whatever a failed restore
    // left it holding before
    engineHasSong = true;
    batch(() => {
      setIndex(target);
      setPositionSecs(0);
      setStarred(Boolean(next.starred));
    });
    api.ndScrobble(next.id, false).catch(() => {});
    void publishNowPlaying(next, 0, false);
    sendUpcoming(target);
    return true;
  }

  async function poll(): Promise<void> {
    const st = await api.playerStatus();
    if (advancedBase === -1) advancedBase = st.advanced;
    if (endedBase === -1) endedBase = st.ended;
    const playsMoved = playsSeen !== -1 && st.plays !== playsSeen;
    playsSeen = st.plays;
    if (playsBeforeOurs !== undefined && st.plays !== playsBeforeOurs) playsBeforeOurs = undefined;
    // While a play is out the advances wait: if it fails, the engine never
    // got it and they move the queue as usual. Once it was sent, an advance
    // before the engine took it (or in the same poll interval, which no song
    // plays through) belongs to the song it replaced, after a reload the
    // earlier page's song going on to its upcoming list: the play decides
    // what is current.
    if (st.advanced > advancedBase && !loading()) {
      const n = st.advanced - advancedBase;
      advancedBase = st.advanced;
      if (!playsMoved && playsBeforeOurs === undefined) for (let i = 0; i < n; i++) if (!advanceStep()) break;
    }
    if (!loading() && engineHasSong) setPositionSecs(st.positionSecs);
    if (loading()) {
      endedBase = st.ended;
      return;
    }
    const song = currentSong();
    const duration = song?.duration ?? 0;
    if (song && song.id !== lastSubmitted && st.active && duration > 0) {
      if (st.positionSecs >= Math.min(duration / 2, SCROBBLE_CAP_SECS)) submit(song);
    }
    if (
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
    if (st.ended > endedBase) {
      endedBase = st.ended;
      if (autoNextIndex() !== -1) {
        await playIndex(autoNextIndex());
      } else if (repeat() === "off" && deps.radio() && (await fetchRadio())) {
        await playIndex(autoNextIndex());
      }
    }
  }

  // ------------------------------------------------------------ context menus

  /** Puts songs right after the current one, or plays them when the queue is
   *  empty. */
  function queueNext(songs: Song[]): void {
    if (queue().length === 0) {
      void playQueue(songs.slice(), 0);
      return;
    }
    const q = queue().slice();
    q.splice(index() + 1, 0, ...songs);
    setQueue(q);
    sendUpcoming(index());
  }

  function queueLast(songs: Song[]): void {
    if (queue().length === 0) {
      void playQueue(songs.slice(), 0);
      return;
    }
    setQueue([...queue(), ...songs]);
    sendUpcoming(index());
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

  function startStatusPoll(): () => void {
    const timer = setInterval(() => {
      if (deps.signedIn()) poll().catch(() => {});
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
    const text = JSON.stringify({ songs: q.slice(start, end), index: at - start, position: positionSecs() });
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
    let saved: { songs?: unknown; index?: unknown; position?: unknown };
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
    batch(() => {
      setQueue(songs);
      setIndex(at);
      setPositionSecs(position);
      setPaused(true);
      setStarred(Boolean(song.starred));
    });
    deps.openQueue();
    // loading keeps the status poll from replacing the restored position
    // with the idle engine's 0 while the song is being opened
    const gen = ++generation;
    setLoading(true);
    const playsBefore = playsSeen;
    try {
      await api.playerPlay(song.id, false, Math.max(0, position));
      if (gen !== generation) return;
      awaitEngineTaking(playsBefore);
      engineHasSong = true;
      void publishNowPlaying(song, position, true);
      sendUpcoming(index());
    } catch {
      if (gen === generation) engineHasSong = false;
    } finally {
      if (gen === generation) setLoading(false);
    }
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
