// The player around a play still out: what the bar and the media controls
// name, where songs queued meanwhile go, and the round button, checked
// against the engine of fakeBridge.
import { createEffect, createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../src/api/types";
import { createPlayback, type MenuRequest } from "../src/shell/playback";
import { installEngine, installFakeBridge, type Engine, type FakeBridge } from "./fakeBridge";

const s = (id: string, extra: Partial<Song> = {}): Song => ({ id, title: id.toUpperCase(), ...extra });

let fake: FakeBridge;
let engine: Engine;
let dispose = () => {};
let menu: MenuRequest | undefined;
let toasts: string[];

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  fake = installFakeBridge();
  engine = installEngine(fake);
  toasts = [];
});
afterEach(() => {
  dispose();
  vi.useRealTimers();
});

function driver() {
  const [account] = createSignal("mira");
  return createRoot((d) => {
    const p = createPlayback({
      signedIn: () => true,
      account,
      crossfade: () => false,
      radio: () => false,
      discordPresence: () => false,
      openQueue: () => {},
      onStarChanged: () => {},
      setMenu: (m) => (menu = m),
      showToast: (t) => toasts.push(t),
    });
    const stop = p.startStatusPoll();
    dispose = () => (stop(), d());
    return p;
  });
}

const polls = (n = 1) => vi.advanceTimersByTimeAsync(250 * n);
const ids = (songs: readonly Song[]) => songs.map((x) => x.id);
const published = () => fake.argsOf("media_update").at(-1);

function choose(p: ReturnType<typeof driver>, label: string, song: Song): void {
  p.openSongMenu(new MouseEvent("contextmenu"), [song], 0);
  menu!.items.find((i) => i.label === label)!.action();
}

describe("Play next during a load that fails", () => {
  it("puts the song right after the one playing when the load was from the same list", async () => {
    const playlist = ["first", "cider", "glass", "horizon", "morning"].map((id) => s(id));
    const p = driver();
    await p.playQueue(playlist, 1);
    await polls();
    engine.open = "hold";
    // the view hands its list again
    void p.playQueue(playlist.slice(), 4);
    await polls();
    choose(p, "Play next", s("wingbeat"));
    expect(ids(p.queue())).toEqual(["first", "cider", "glass", "horizon", "morning", "wingbeat"]);
    engine.fail("server error: refused");
    await polls(2);
    expect(p.currentSong()?.id).toBe("cider");
    expect(ids(p.queue())).toEqual(["first", "cider", "wingbeat", "glass", "horizon", "morning"]);
    expect(fake.argsOf("player_set_upcoming").at(-1)?.songIds).toEqual(["wingbeat", "glass", "horizon", "morning"]);
  });
});

describe("a hand-over during a load that fails", () => {
  it("is named as it sounds, and the list that comes back goes on after it with what was queued", async () => {
    const signals = [s("carrier", { duration: 5 }), s("noise"), s("static")];
    const p = driver();
    const named: string[] = [];
    createRoot(() => createEffect(() => named.push(p.currentSong()?.id ?? "")));
    await p.playQueue(signals, 0);
    await polls();
    engine.open = "hold";
    void p.playQueue([s("updraft"), s("hover"), s("drift")], 1);
    await polls();
    choose(p, "Play next", s("wingbeat"));
    expect(ids(p.queue())).toEqual(["updraft", "hover", "wingbeat", "drift"]);
    // what was sent for the play still out waits for it in the engine
    expect(engine.upcoming()).toEqual(["noise", "static"]);
    // carrier hands over to the song lined up behind it while hover opens
    engine.advance();
    expect(engine.playing).toBe("noise");
    await polls();
    expect(p.currentSong()?.id).toBe("noise");
    expect(p.paused()).toBe(false);
    engine.fail("server error: refused");
    await polls(2);
    expect(toasts).toEqual(["Could not play HOVER: server error: refused"]);
    expect(p.currentSong()?.id).toBe("noise");
    expect(ids(p.queue())).toEqual(["carrier", "noise", "wingbeat", "static"]);
    expect(engine.upcoming()).toEqual(["wingbeat", "static"]);
    for (const next of ["wingbeat", "static"]) {
      engine.advance();
      expect(engine.playing).toBe(next);
      await polls();
      expect(p.currentSong()?.id).toBe(next);
    }
    expect(named).toEqual(["", "carrier", "noise", "wingbeat", "static"]);
    expect(fake.argsOf("nd_scrobble").filter((a) => !a.submission).map((a) => a.id)).toEqual([
      "carrier",
      "noise",
      "wingbeat",
      "static",
    ]);
  });
});

describe("a pause pressed during a load", () => {
  it("holds when the engine takes the play paused before the pause is answered", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b")], 0);
    await polls();
    engine.open = "hold";
    void p.playIndex(1);
    await polls();
    // the pause reaches the engine, which opens b paused; its answer is late
    let answer = () => {};
    fake.reply("player_pause", () => {
      engine.take();
      engine.status.paused = true;
      return new Promise<null>((r) => (answer = () => r(null)));
    });
    const pausing = p.togglePause();
    await polls(2);
    expect(fake.commands()).not.toContain("player_resume");
    expect(p.currentSong()?.id).toBe("b");
    expect(p.paused()).toBe(true);
    answer();
    await pausing;
    await polls();
    expect(fake.commands()).not.toContain("player_resume");
    expect(p.paused()).toBe(true);
  });
});

describe("the media controls", () => {
  it("name the next song, stopped at its start, when the engine could not open it", async () => {
    const p = driver();
    await p.playQueue([s("a", { duration: 30 }), s("b", { duration: 30 })], 0);
    engine.status.positionSecs = 29;
    await polls();
    engine.open = "fail";
    engine.end();
    await polls(3);
    expect(p.currentSong()?.id).toBe("b");
    expect(published()).toMatchObject({ title: "B", playing: false, positionSecs: 0 });
  });

  it("say paused where the song stands while the engine waits for its bytes, and playing once they come", async () => {
    const p = driver();
    await p.playQueue([s("a", { duration: 30 })], 0);
    engine.status.positionSecs = 2;
    await polls();
    expect(published()).toMatchObject({ title: "A", playing: true });
    engine.stall();
    await polls(2);
    expect(p.awaited()?.id).toBe("a");
    expect(published()).toMatchObject({ title: "A", playing: false, positionSecs: 2 });
    engine.status.waiting = false;
    await polls();
    expect(published()).toMatchObject({ title: "A", playing: true, positionSecs: 2 });
  });
});

describe("the round button during a restore's load", () => {
  it("asks for the song playing, then paused again", async () => {
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: [s("a"), s("b")], index: 1, position: 42 }));
    engine.open = "hold";
    const p = driver();
    void p.restoreSession();
    await polls();
    await p.togglePause();
    expect(p.awaited()?.id).toBe("b");
    await p.togglePause();
    expect(p.awaited()).toBeUndefined();
    engine.take();
    await polls(2);
    expect(engine.status).toMatchObject({ active: true, paused: true, positionSecs: 42 });
    expect(p.paused()).toBe(true);
    expect(fake.commands()).not.toContain("player_resume");
  });
});

describe("a submitted play", () => {
  it("is saved with the session at once", async () => {
    const p = driver();
    await p.playQueue([s("a", { duration: 20 }), s("b")], 0);
    engine.status.positionSecs = 11;
    await polls();
    expect(fake.argsOf("nd_scrobble").filter((a) => a.submission)).toEqual([{ id: "a", submission: true }]);
    expect(JSON.parse(localStorage.getItem("vantorin.session")!)).toMatchObject({ index: 0, submitted: "a" });
  });
});
