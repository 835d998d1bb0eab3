// Follows the audio engine: sends plays and settles them by the numbers the
// engine gives them, follows its hand-overs, ends, cuts and waits, and says
// what the bar shows of it (held, paused, position, waiting) and so what the
// media controls are told. It knows plays and songs, not the queue: the
// hooks move the queue.

import { batch, createEffect, createMemo, createSignal, on, type Accessor } from "solid-js";
import * as api from "../../api/client";
import type { PlayerStatus, Song } from "../../api/types";
import type { Controls } from "./controls";
import { createNowPlaying } from "./nowPlaying";

export const STATUS_POLL_MS = 250;

export interface Play {
  song: Song;
  /** Where in the song it starts. */
  from: number;
  /** A restore: loaded paused and not reported as a play. */
  keepPaused: boolean;
  /** Its number, once the engine answered (null when it answered none). */
  id?: number | null;
}

export interface FollowerHooks<P extends Play> {
  /** The song the bar names. */
  shown: Accessor<Song | undefined>;
  /** The engine gave the latest play its number. */
  numbered(play: P): void;
  /** The play did not reach the engine. */
  refused(play: P): void;
  /** Nothing sounds while `play` is out: its song is the one to name. */
  opening(play: P): void;
  /** The engine holds the song of `play`; `latest` is false for a play that
   *  a newer one replaced, which the engine took before the newer one. */
  taken(play: P, latest: boolean): void;
  /** The engine could not open the latest play. */
  failed(play: P, reason: string): void;
  /** The song held was cut short, for `reason`. */
  cutShort(reason: string): void;
  /** The engine moved on by itself; answers the song it moved to, or none
   *  when the queue has none there. `leftCutShort`: the song it left was. */
  advanced(leftCutShort: boolean): Song | undefined;
  /** A status while no play is out. */
  progress(st: PlayerStatus, held: boolean): void;
  /** The song held ended, or was cut with nothing after it, with no play out. */
  ended(): Promise<void>;
}

const count = (v: unknown): number => (typeof v === "number" ? v : 0);

/** The status as this page reads it: what an engine leaves out reads as
 *  none; `playAdvanced` stays absent for an engine that does not count the
 *  hand-overs of each play. */
function readStatus(st: PlayerStatus): PlayerStatus {
  return {
    ...st,
    failed: count(st.failed),
    failure: typeof st.failure === "string" ? st.failure : "",
    playId: count(st.playId),
    failedPlayId: count(st.failedPlayId),
    waiting: st.waiting === true,
    cut: count(st.cut),
    playAdvanced: typeof st.playAdvanced === "number" ? st.playAdvanced : undefined,
  };
}

export function createEngineFollower<P extends Play>(
  controls: Controls,
  discordPresence: () => boolean,
  hooks: FollowerHooks<P>,
) {
  const [held, setHeld] = createSignal(false);
  const [paused, setPaused] = createSignal(true);
  const [positionSecs, setPositionSecs] = createSignal(0);
  const [waiting, setWaiting] = createSignal(false);
  const [enginePaused, setEnginePaused] = createSignal(true);
  // the latest play, until the engine took it or could not open it
  const [pending, setPending] = createSignal<P>();
  // the latest play and those it replaced that the engine may still take
  let out: P[] = [];
  // the number of the last play the engine was seen to take, and of the
  // last of ours it took
  let takenId = 0;
  let ours = 0;
  // the engine's play whose hand-overs are followed, and how many were
  let followedPlay = -1;
  let followed = 0;
  // whether the engine counts the hand-overs of each play
  let countsPerPlay = false;
  let endedBase = -1;
  let cutBase = -1;
  let pollsAsked = 0;
  let pollsRead = 0;
  // bumped when a song starts over, so that it is published again
  const [starts, setStarts] = createSignal(0);

  /** Whether `play` starts paused once the engine takes it. */
  const startsPaused = (play: P): boolean => controls.asked() ?? play.keepPaused;
  const sounds = createMemo(() => held() && !paused() && !waiting());

  // the media controls say what the bar says: published when the song, or
  // whether it sounds, changes, and when a song starts over
  const publish = createNowPlaying(discordPresence);
  const shownSong = createMemo(hooks.shown);
  createEffect(
    on([shownSong, sounds, starts], ([song, playing]) => void publish(song, positionSecs(), !playing), {
      defer: true,
    }),
  );

  /** Names what the bar shows, stopped at `position`. */
  function showStopped(position: number): void {
    batch(() => {
      setHeld(false);
      setPaused(true);
      setPositionSecs(Math.max(0, position));
    });
  }

  /** Sends a play and waits for the engine to number it and, when it is
   *  still the latest, for the next status. */
  async function start(play: P, fade: boolean): Promise<void> {
    controls.newPlay();
    out.push(play);
    setPending(() => play);
    if (!held()) {
      batch(() => {
        showStopped(play.from);
        hooks.opening(play);
      });
    }
    const startPausedAt = play.keepPaused || play.from > 0 ? Math.max(0, play.from) : undefined;
    let id: unknown;
    try {
      id = await api.playerPlay(play.song.id, fade, startPausedAt);
    } catch {
      out = out.filter((p) => p !== play);
      if (pending() === play) {
        setPending(undefined);
        hooks.refused(play);
      }
      return;
    }
    play.id = typeof id === "number" ? id : null;
    if (pending() !== play) return;
    hooks.numbered(play);
    // a song from the track cache is often taken before the next poll
    await poll().catch(() => {});
  }

  function take(play: P, st: PlayerStatus, mark: number, latest: boolean): void {
    takenId = st.playId;
    ours = st.playId;
    followedPlay = st.playId;
    // without its own count the engine's hand-overs up to now were the
    // replaced song's
    followed = st.playAdvanced === undefined ? st.advanced : 0;
    endedBase = st.ended;
    const isPaused = latest ? startsPaused(play) : controls.pausedNow(st.paused, mark, paused());
    if (latest && !isPaused && st.paused) api.playerResume().catch(() => {});
    if (latest && isPaused && !st.paused) api.playerPause().catch(() => {});
    batch(() => {
      setHeld(true);
      setPaused(isPaused);
      setPositionSecs(st.positionSecs);
      hooks.taken(play, latest);
      if (!play.keepPaused) setStarts(starts() + 1);
    });
  }

  /** Settles plays by their numbers: the latest when the engine took it or
   *  could not open it; an earlier one when the engine took it first. */
  function settle(st: PlayerStatus, mark: number): void {
    const latest = pending();
    if (st.playId > takenId) {
      const play = out.find((p) => p.id === st.playId);
      if (play === latest && play) {
        out = [];
        setPending(undefined);
        take(play, st, mark, true);
        return;
      }
      if (play) {
        out = out.filter((p) => p === latest || (typeof p.id === "number" && p.id > st.playId));
        take(play, st, mark, false);
      } else if (!out.some((p) => p.id === undefined)) {
        // a play of an earlier page; one of ours not yet numbered may be it
        takenId = st.playId;
      }
    }
    if (latest && typeof latest.id === "number" && st.failedPlayId >= latest.id) {
      out = [];
      setPending(undefined);
      endedBase = st.ended;
      hooks.failed(latest, st.failure);
      // a Play pressed during the open did not reach the song that went on
      if (held()) setPaused(controls.pausedNow(st.paused, mark, paused()));
    }
  }

  /** Follows the hand-overs of the play the engine holds; answers whether
   *  there were any. */
  function followHandOvers(st: PlayerStatus, cutNow: boolean): boolean {
    const total = st.playAdvanced ?? st.advanced;
    if (st.playId !== followedPlay) {
      followedPlay = st.playId;
      followed = total;
      return false;
    }
    const steps = total - followed;
    if (steps <= 0) return false;
    followed = total;
    // a play not ours moves no list while one of ours is out
    if (ours !== st.playId && pending()) return true;
    const wasHeld = held();
    batch(() => {
      for (let i = 0; i < steps; i++) if (!hooks.advanced(cutNow && i === 0)) break;
      setHeld(true);
      setPositionSecs(0);
      if (!wasHeld) setPaused(st.paused);
      setStarts(starts() + 1);
    });
    return true;
  }

  async function poll(): Promise<void> {
    const asked = ++pollsAsked;
    const mark = controls.mark();
    const raw = await api.playerStatus();
    // an answer overtaken by a later one says nothing new
    if (!raw || asked < pollsRead) return;
    pollsRead = asked;
    const st = readStatus(raw);
    countsPerPlay = st.playAdvanced !== undefined;
    if (endedBase === -1) endedBase = st.ended;
    if (cutBase === -1) cutBase = st.cut;
    // the song cut short is the one held until now, whatever was taken since
    const cutNow = st.cut > cutBase;
    if (cutNow) {
      cutBase = st.cut;
      if (held()) hooks.cutShort(st.failure);
    }
    settle(st, mark);
    const advancedNow = followHandOvers(st, cutNow);
    batch(() => {
      if (held() && !st.active) {
        // the engine let go of the song shown: it stopped at its end
        showStopped(st.ended !== endedBase ? 0 : positionSecs());
        const play = pending();
        if (play) hooks.opening(play);
      }
      if (held()) setPositionSecs(st.positionSecs);
      setWaiting(held() && st.waiting);
      setEnginePaused(st.paused);
    });
    if (pending()) {
      endedBase = st.ended;
      return;
    }
    hooks.progress(st, held());
    // a song cut short with nothing queued after it in the engine ends there
    if (st.ended > endedBase || (cutNow && !advancedNow && !st.active)) {
      endedBase = st.ended;
      await hooks.ended();
    }
  }

  /** The song that should sound but does not yet, whose loading sign then
   *  stands where Play or Pause would: the song being opened while nothing
   *  else plays, the song held while the engine waits for its bytes, or the
   *  song loading when Play was pressed over a paused one meanwhile. */
  function awaited(): Song | undefined {
    const play = pending();
    if (!held()) return play && hooks.shown() === play.song && !startsPaused(play) ? play.song : undefined;
    if (paused()) return undefined;
    if (waiting()) return hooks.shown();
    return play && enginePaused() ? play.song : undefined;
  }

  return {
    held,
    paused,
    setPaused,
    positionSecs,
    setPositionSecs,
    pending,
    loading: () => pending() !== undefined,
    startsPaused,
    awaited,
    showStopped,
    start,
    /** How many hand-overs of the play numbered `id` the page has followed,
     *  when the engine counts them per play. */
    handOversFollowed: (id: number): number | undefined => (!countsPerPlay ? undefined : id === followedPlay ? followed : 0),
    /** Tells the media controls where the song now stands (after a seek). */
    publishPosition: () => void publish(hooks.shown(), positionSecs(), !sounds()),
    startStatusPoll(): () => void {
      const timer = setInterval(() => {
        poll().catch(() => {});
      }, STATUS_POLL_MS);
      return () => clearInterval(timer);
    },
  };
}

export type EngineFollower<P extends Play> = ReturnType<typeof createEngineFollower<P>>;
