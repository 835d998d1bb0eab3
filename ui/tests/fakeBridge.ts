import type { VantorinBridge } from "../src/api/bridge";
import type { PlayerStatus } from "../src/api/types";

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>) => unknown;

/** A stand-in for the native bridge that records every call and answers from
 *  a table; an unknown command resolves with null. A reply that throws turns
 *  into a rejection carrying the thrown value, as the native side rejects
 *  with its error text. */
export function installFakeBridge(replies: Record<string, Reply> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<string, ((payload: unknown) => void)[]>();
  const window_: string[] = [];
  const table: Record<string, Reply> = { ...replies };

  const bridge: VantorinBridge = {
    invoke(command, args = {}) {
      // a JSON round trip, as the real bridge serialises the arguments
      const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push({ command, args: sent });
      const f = table[command];
      if (!f) return Promise.resolve(null);
      try {
        return Promise.resolve(f(sent));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return Promise.resolve(() => {
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      });
    },
    convertFileSrc(path, scheme) {
      return `${scheme}://localhost/${encodeURIComponent(path)}`;
    },
    setTitle(title) {
      window_.push(`title:${title}`);
    },
    minimize() {
      window_.push("minimize");
    },
    toggleMaximize() {
      window_.push("toggleMaximize");
    },
    close() {
      window_.push("close");
    },
    startDragging() {
      window_.push("startDragging");
    },
    getVersion: () => Promise.resolve("0.3.5"),
    openUrl(url) {
      window_.push(`open:${url}`);
    },
  };
  window.__VANTORIN__ = bridge;

  return {
    calls,
    window: window_,
    reply(command: string, f: Reply) {
      table[command] = f;
    },
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    commands: () => calls.map((c) => c.command),
    argsOf: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args),
  };
}

export type FakeBridge = ReturnType<typeof installFakeBridge>;

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}

/** Lets IndexedDB requests (which complete on timers) and their promise
 *  callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) {
    await new Promise((r) => setTimeout(r, 0));
    await flush();
  }
}

export type EngineStatus = PlayerStatus;

/** An upcoming list as the engine keeps it: the play it follows (0:
 *  whatever plays) and the hand-overs it counts from, the play's own for a
 *  list of a play. */
interface UpcomingList {
  songIds: string[];
  fade: boolean;
  forPlay: number;
  base: number;
}

/** An audio engine behind the fake bridge, answering `player_status` from
 *  what it was sent. Each Play gets the next number and is opened when
 *  `open` says so: "take" plays it at once, "fail" counts it as failed with
 *  `failure`, "hold" leaves it opening until `take` or `fail` is called (a
 *  newer Play abandons an older one still opening). Until a Play is taken,
 *  the song before goes on. A pause during an open makes the song start
 *  paused and pauses what sounds; a resume then lets only what the pause
 *  stopped sound again. Upcoming lists follow the play they name: one for a
 *  play still opening waits until it is taken and is dropped when it fails
 *  or a newer play is taken; a play taken without a list of its own has
 *  nothing lined up (`upcoming()` says what is). */
export function installEngine(fake: FakeBridge) {
  const status: EngineStatus & { playAdvanced: number } = {
    positionSecs: 0, paused: true, ended: 0, active: false, advanced: 0, plays: 0, failed: 0, failure: "",
    playId: 0, failedPlayId: 0, waiting: false, cut: 0, playAdvanced: 0,
  };
  let numbered = 0;
  let inForce: UpcomingList = { songIds: [], fade: false, forPlay: 0, base: 0 };
  let aside: UpcomingList | undefined;
  const handovers = (l: UpcomingList) => (l.forPlay ? status.playAdvanced : status.advanced);
  /** Settles the lists against the status, as the queue supervisor does. */
  function follow() {
    if (aside && aside.forPlay === status.playId) {
      inForce = aside;
      aside = undefined;
    } else if (inForce.forPlay && inForce.forPlay !== status.playId) {
      inForce = { songIds: [], fade: inForce.fade, forPlay: status.playId, base: 0 };
    }
    if (aside && (aside.forPlay < status.playId || aside.forPlay <= status.failedPlayId)) aside = undefined;
    const made = handovers(inForce);
    if (made > inForce.base) inForce = { ...inForce, songIds: inForce.songIds.slice(made - inForce.base), base: made };
  }
  let opening:
    | { id: number; songId: string; startPausedAt?: number; paused: boolean; pausedWhatSounds: boolean }
    | undefined;
  const engine: {
    status: EngineStatus;
    open: "take" | "fail" | "hold";
    failure: string;
    playing: string | undefined;
    take(): void;
    fail(reason?: string): void;
    end(): void;
    advance(to?: string): void;
    upcoming(): string[];
    stall(): void;
    cut(reason: string, next?: string): void;
  } = {
    status,
    open: "take",
    failure: "stream: request failed",
    /** The song the engine plays, as its id. */
    playing: undefined,
    take() {
      if (!opening) throw new Error("no play is opening");
      const { id, songId, startPausedAt, paused } = opening;
      opening = undefined;
      Object.assign(status, {
        plays: status.plays + 1, playId: id, active: true, paused, positionSecs: startPausedAt ?? 0, waiting: false,
        playAdvanced: 0,
      });
      engine.playing = songId;
      follow();
    },
    fail(reason = engine.failure) {
      if (!opening) throw new Error("no play is opening");
      const { id } = opening;
      opening = undefined;
      Object.assign(status, { failed: status.failed + 1, failedPlayId: id, failure: reason });
      follow();
    },
    /** The playing song runs out with nothing after it. */
    end() {
      Object.assign(status, { active: false, ended: status.ended + 1, positionSecs: 0, waiting: false });
      engine.playing = undefined;
    },
    /** The playing song hands over to the next by itself: `to`, or the
     *  song lined up. */
    advance(to?: string) {
      follow();
      const next = to ?? inForce.songIds[0];
      if (next === undefined) throw new Error("no song is lined up");
      Object.assign(status, { advanced: status.advanced + 1, playAdvanced: status.playAdvanced + 1, positionSecs: 0 });
      engine.playing = next;
      follow();
    },
    /** The songs lined up to follow the one that sounds. */
    upcoming() {
      follow();
      return [...inForce.songIds];
    },
    /** The playing song's download stops coming: it waits for its bytes. */
    stall() {
      if (status.active && !status.paused) status.waiting = true;
    },
    /** The playing song's download broke off: the engine goes on to `next`
     *  when it had it queued, else it lets the song go. */
    cut(reason: string, next?: string) {
      Object.assign(status, { cut: status.cut + 1, failure: reason, waiting: false });
      if (next !== undefined) {
        engine.advance(next);
      } else {
        status.active = false;
        engine.playing = undefined;
      }
    },
  };
  /** What the engine does with a Play it is sent: answers its number. */
  function receive(a: Record<string, unknown>): number {
    const startPausedAt = a.startPausedAt as number | undefined;
    opening = {
      id: ++numbered, songId: a.songId as string, startPausedAt, paused: startPausedAt !== undefined,
      pausedWhatSounds: false,
    };
    const id = opening.id;
    if (engine.open === "take") engine.take();
    else if (engine.open === "fail") engine.fail();
    return id;
  }
  Object.assign(engine, { receive });
  fake.reply("player_play", receive);
  fake.reply("player_set_upcoming", (a) => {
    follow();
    const forPlay = (a.forPlay as number | undefined) ?? 0;
    // no list can follow a play not sent yet
    if (forPlay > numbered) return null;
    const list: UpcomingList = { songIds: [...(a.songIds as string[])], fade: a.fade as boolean, forPlay, base: 0 };
    if (!forPlay) {
      inForce = { ...list, base: status.advanced };
      aside = undefined;
    } else if (forPlay === status.playId) {
      const after = a.playAdvanced as number | undefined;
      inForce = { ...list, base: after !== undefined && after <= status.playAdvanced ? after : status.playAdvanced };
    } else if (forPlay > status.playId && forPlay > status.failedPlayId && (!aside || aside.forPlay <= forPlay)) {
      aside = list;
    }
    return null;
  });
  fake.reply("player_status", () => ({ ...status }));
  fake.reply("player_pause", () => {
    if (opening) {
      if (status.active && !status.paused) opening.pausedWhatSounds = true;
      opening.paused = true;
    }
    if (status.active) Object.assign(status, { paused: true, waiting: false });
    return null;
  });
  fake.reply("player_resume", () => {
    if (opening) {
      opening.paused = false;
      if (opening.pausedWhatSounds && status.active) status.paused = false;
      opening.pausedWhatSounds = false;
    } else if (status.active) {
      status.paused = false;
    }
    return null;
  });
  return engine as typeof engine & { receive: typeof receive };
}

export type Engine = ReturnType<typeof installEngine>;
