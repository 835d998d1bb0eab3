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

/** An audio engine behind the fake bridge, answering `player_status` from
 *  what it was sent. Each Play gets the next number and is opened when
 *  `open` says so: "take" plays it at once, "fail" counts it as failed with
 *  `failure`, "hold" leaves it opening until `take` or `fail` is called (a
 *  newer Play abandons an older one still opening). Until a Play is taken,
 *  the song before goes on. A pause during an open makes the song start
 *  paused and pauses what sounds; a resume then lets only what the pause
 *  stopped sound again. */
export function installEngine(fake: FakeBridge) {
  const status: EngineStatus = {
    positionSecs: 0, paused: true, ended: 0, active: false, advanced: 0, plays: 0, failed: 0, failure: "",
    playId: 0, failedPlayId: 0, waiting: false, cut: 0,
  };
  let numbered = 0;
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
    advance(to: string): void;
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
      });
      engine.playing = songId;
    },
    fail(reason = engine.failure) {
      if (!opening) throw new Error("no play is opening");
      const { id } = opening;
      opening = undefined;
      Object.assign(status, { failed: status.failed + 1, failedPlayId: id, failure: reason });
    },
    /** The playing song runs out with nothing after it. */
    end() {
      Object.assign(status, { active: false, ended: status.ended + 1, positionSecs: 0, waiting: false });
      engine.playing = undefined;
    },
    /** The playing song hands over to the next by itself. */
    advance(to: string) {
      Object.assign(status, { advanced: status.advanced + 1, positionSecs: 0 });
      engine.playing = to;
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
