import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../src/api/types";
import { createPlayback, readVolume, sessionWindow, upcomingIds } from "../src/shell/playback";
import { flush, installFakeBridge, type FakeBridge } from "./fakeBridge";

const s = (id: string, extra: Partial<Song> = {}): Song => ({ id, title: id.toUpperCase(), ...extra });
const abc = [s("a"), s("b"), s("c")];

describe("upcoming ids", () => {
  it.each([
    ["off", abc, 1, ["c"]],
    ["off at the end", abc, 2, []],
    ["all", abc, 1, ["c", ...Array.from({ length: 49 }, (_, i) => "abc"[i % 3])]],
    ["one", abc, 1, Array(50).fill("b")],
    ["one without a song", [], -1, []],
    ["all with one song", [s("a")], 0, ["a"]],
    ["off, long queue capped", Array.from({ length: 80 }, (_, i) => s(`x${i}`)), 0, Array.from({ length: 50 }, (_, i) => `x${i + 1}`)],
  ] as const)("%s", (mode, queue, index, expected) => {
    const repeat = mode.startsWith("all") ? "all" : mode.startsWith("one") ? "one" : "off";
    expect(upcomingIds(queue as Song[], index, repeat)).toEqual(expected);
  });
});

describe("saved session window", () => {
  it.each([
    [1500, 100, 0, 1000],
    [1500, 1400, 500, 1500],
    [1500, 700, 500, 1500],
    [10, 5, 0, 10],
  ])("queue %i at %i keeps %i..%i", (length, index, start, end) => {
    expect(sessionWindow(length, index)).toEqual({ start, end });
  });
});

describe("stored volume", () => {
  beforeEach(() => localStorage.clear());
  it.each([
    [null, 1],
    ["0", 0],
    ["0.35", 0.35],
    ["loud", 1],
    ["7", 1],
    ["-1", 0],
  ])("%s reads as %s", (text, volume) => {
    if (text !== null) localStorage.setItem("vantorin.volume", text);
    expect(readVolume()).toBe(volume);
  });
});

describe("playback driver", () => {
  let fake: FakeBridge;
  let dispose = () => {};

  beforeEach(() => {
    localStorage.clear();
    fake = installFakeBridge();
  });
  afterEach(() => {
    dispose();
    vi.useRealTimers();
  });

  function driver(opts: { radio?: boolean } = {}) {
    const [signedIn] = createSignal(true);
    return createRoot((d) => {
      dispose = d;
      return createPlayback({
        signedIn,
        crossfade: () => true,
        radio: () => opts.radio ?? false,
        discordPresence: () => true,
        openQueue: () => {},
        onStarChanged: () => {},
      });
    });
  }

  it("lets only the latest of two quick plays move the index", async () => {
    const releases: (() => void)[] = [];
    fake.reply("player_play", () => new Promise<null>((r) => releases.push(() => r(null))));
    const p = driver();
    void p.playQueue(abc, 0);
    void p.playQueue(abc, 2);
    expect(p.loading()).toBe(true);
    releases[1]();
    await flush();
    expect(p.index()).toBe(2);
    expect(p.loading()).toBe(false);
    releases[0]();
    await flush();
    expect(p.index()).toBe(2);
    expect(fake.argsOf("nd_scrobble")).toEqual([{ id: "c", submission: false }]);
    expect(fake.argsOf("player_set_upcoming")).toEqual([{ songIds: [], fade: true }]);
  });

  it("follows the current song when the queue is reordered", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b"), s("c"), s("d")], 1);
    p.reorderQueue(0, 2);
    expect(p.queue().map((x) => x.id)).toEqual(["b", "c", "a", "d"]);
    expect(p.index()).toBe(0);
  });

  it("restarts the song past 3 s and plays the previous one before", async () => {
    const p = driver();
    await p.playQueue(abc, 1);
    await p.seekTo(3.5);
    p.playPrevious();
    await flush();
    expect(fake.argsOf("player_seek").at(-1)).toEqual({ positionSecs: 0 });
    await p.seekTo(2);
    p.playPrevious();
    await flush();
    expect(p.index()).toBe(0);
  });

  it("submits a play at half the duration or 240 s, once", async () => {
    vi.useFakeTimers();
    let position = 0;
    fake.reply("player_status", () => ({ positionSecs: position, paused: false, ended: 0, active: true, advanced: 0, plays: 1 }));
    const p = driver();
    await p.playQueue([s("long", { duration: 600 }), s("short", { duration: 200 })], 0);
    const stop = p.startStatusPoll();
    position = 239;
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.argsOf("nd_scrobble").filter((a) => a.submission)).toEqual([]);
    position = 240;
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.argsOf("nd_scrobble").filter((a) => a.submission)).toEqual([{ id: "long", submission: true }]);
    stop();
  });

  it("moves on when the engine advances by itself", async () => {
    vi.useFakeTimers();
    let advanced = 4;
    fake.reply("player_status", () => ({ positionSecs: 1, paused: false, ended: 0, active: true, advanced, plays: 1 }));
    const p = driver();
    await p.playQueue(abc, 0);
    const stop = p.startStatusPoll();
    await vi.advanceTimersByTimeAsync(250);
    expect(p.index()).toBe(0);
    advanced = 6;
    await vi.advanceTimersByTimeAsync(250);
    expect(p.index()).toBe(2);
    expect(fake.argsOf("nd_scrobble").filter((a) => a.submission)).toEqual([
      { id: "a", submission: true },
      { id: "b", submission: true },
    ]);
    stop();
  });

  it("restores the saved session paused at its position", async () => {
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: abc, index: 1, position: 42 }));
    const p = driver();
    await p.restoreSession();
    expect(p.index()).toBe(1);
    expect(p.paused()).toBe(true);
    expect(fake.argsOf("player_play")).toEqual([{ songId: "b", fade: false, startPausedAt: 42 }]);
    expect(fake.commands()).not.toContain("nd_scrobble");
    await flush();
    expect(fake.argsOf("media_update")).toEqual([
      { title: "B", artist: "", album: "", artUrl: null, durationSecs: 0, positionSecs: 42, playing: false },
    ]);
  });

  it("removes a saved session that does not parse", async () => {
    localStorage.setItem("vantorin.session", "{x");
    await driver().restoreSession();
    expect(localStorage.getItem("vantorin.session")).toBeNull();
  });

  it("pauses on the media stop command and keeps queue and position", async () => {
    const p = driver();
    await p.playQueue(abc, 0);
    await p.seekTo(12);
    p.onMediaControl("stop");
    await flush();
    expect(fake.commands()).toContain("player_pause");
    expect(p.paused()).toBe(true);
    expect(p.positionSecs()).toBe(12);
    expect(p.queue()).toHaveLength(3);
  });
});
