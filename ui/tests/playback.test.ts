import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../src/api/types";
import { createPlayback, readVolume, sessionWindow, upcomingIds, type MenuRequest } from "../src/shell/playback";
import { flush, installEngine, installFakeBridge, type Engine, type FakeBridge } from "./fakeBridge";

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

/** Web storage with a small quota, as a browser enforces it: a write that
 *  would make the stored text larger than `bytes` (or any write while `full`)
 *  throws. */
function quota(bytes: number) {
  const state = { full: false };
  const original = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    let used = 0;
    for (let i = 0; i < this.length; i++) {
      const k = this.key(i)!;
      if (k !== key) used += k.length + (this.getItem(k)?.length ?? 0);
    }
    if (state.full || used + key.length + value.length > bytes) {
      throw new DOMException("quota", "QuotaExceededError");
    }
    original.call(this, key, value);
  });
  return state;
}

describe("playback driver", () => {
  let fake: FakeBridge;
  let engine: Engine;
  let dispose = () => {};
  let menu: MenuRequest | undefined;

  beforeEach(() => {
    localStorage.clear();
    fake = installFakeBridge();
    engine = installEngine(fake);
  });
  afterEach(() => {
    dispose();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function driver(opts: { radio?: boolean } = {}) {
    const [signedIn] = createSignal(true);
    return createRoot((d) => {
      dispose = d;
      return createPlayback({
        signedIn,
        account: () => (signedIn() ? "mira" : ""),
        crossfade: () => true,
        radio: () => opts.radio ?? false,
        discordPresence: () => true,
        openQueue: () => {},
        onStarChanged: () => {},
        setMenu: (m) => (menu = m),
        showToast: () => {},
      });
    });
  }

  it("lets only the latest of two quick plays move the index", async () => {
    const releases: (() => void)[] = [];
    fake.reply("player_play", (a) => new Promise<number>((r) => releases.push(() => r(engine.receive(a)))));
    const p = driver();
    void p.playQueue(abc, 0);
    void p.playQueue(abc, 2);
    expect(p.loading()).toBe(true);
    releases[1]();
    await flush(20);
    expect(p.index()).toBe(2);
    expect(p.loading()).toBe(false);
    releases[0]();
    await flush();
    expect(p.index()).toBe(2);
    expect(fake.argsOf("nd_scrobble")).toEqual([{ id: "c", submission: false }]);
    expect(fake.argsOf("player_set_upcoming")).toEqual([{ songIds: [], fade: true, forPlay: 1 }]);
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
    fake.reply("player_status", () => ({ positionSecs: position, paused: false, ended: 0, active: true, advanced: 0, plays: fake.argsOf("player_play").length, playId: fake.argsOf("player_play").length }));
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
    fake.reply("player_status", () => ({ positionSecs: 1, paused: false, ended: 0, active: true, advanced, plays: fake.argsOf("player_play").length, playId: fake.argsOf("player_play").length }));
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

  it("plays, shows and queues the song it loaded, with the song queued next after it during the load", async () => {
    let release = () => {};
    const p = driver();
    await p.playQueue(abc, 0);
    fake.reply("player_play", (a) => new Promise<number>((r) => (release = () => r(engine.receive(a)))));
    p.playNext();
    const x = s("x");
    p.openSongMenu(new MouseEvent("contextmenu"), [x], 0);
    menu!.items.find((i) => i.label === "Play next")!.action();
    release();
    await flush(20);
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "b", fade: false });
    expect(p.currentSong()?.id).toBe("b");
    expect(p.queue().map((q) => q.id)).toEqual(["a", "b", "x", "c"]);
    expect(fake.argsOf("player_set_upcoming").at(-1)).toMatchObject({ songIds: ["x", "c"], fade: true, forPlay: 2 });
  });

  it("keeps a restored position while the restore's play is out, and after it failed", async () => {
    vi.useFakeTimers();
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: abc, index: 1, position: 42 }));
    fake.reply("player_status", () => ({ positionSecs: 0, paused: true, ended: 0, active: false, advanced: 0, plays: 0 }));
    let fail = (_: string) => {};
    fake.reply("player_play", () => new Promise<null>((_r, reject) => (fail = reject)));
    const p = driver();
    const stop = p.startStatusPoll();
    const restoring = p.restoreSession();
    expect(p.loading()).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(p.positionSecs()).toBe(42);
    fail("stream: request failed");
    await restoring;
    expect(p.loading()).toBe(false);
    await vi.advanceTimersByTimeAsync(600);
    expect(p.positionSecs()).toBe(42);
    p.saveSession();
    expect(JSON.parse(localStorage.getItem("vantorin.session")!).position).toBe(42);
    stop();
  });

  it("keeps the restored song when the engine moves on from the song it played before the reload", async () => {
    vi.useFakeTimers();
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: abc, index: 1, position: 42 }));
    // the engine still plays the page's earlier song, and its upcoming list
    // takes it to the next one while the restore's play is out
    const engine = { positionSecs: 3, paused: false, ended: 0, active: true, advanced: 7, plays: 9, playId: 9 };
    fake.reply("player_status", () => ({ ...engine }));
    let land = () => {};
    fake.reply("player_play", () => new Promise<number>((r) => (land = () => r(10))));
    const p = driver();
    const stop = p.startStatusPoll();
    await vi.advanceTimersByTimeAsync(300);
    const restoring = p.restoreSession();
    engine.advanced = 8;
    await vi.advanceTimersByTimeAsync(300);
    Object.assign(engine, { positionSecs: 42, paused: true, plays: 10, playId: 10 });
    land();
    await restoring;
    await vi.advanceTimersByTimeAsync(600);
    expect(p.currentSong()?.id).toBe("b");
    expect(p.positionSecs()).toBe(42);
    expect(fake.argsOf("player_set_upcoming")).toEqual([{ songIds: ["c"], fade: true, forPlay: 10 }]);
    expect(fake.argsOf("nd_scrobble")).toEqual([]);
    stop();
  });

  describe("following the engine's advances around a play", () => {
    const engine = { positionSecs: 1, paused: false, ended: 0, active: true, advanced: 0, plays: 1, playId: 1 };
    beforeEach(() => {
      vi.useFakeTimers();
      Object.assign(engine, { positionSecs: 1, advanced: 0, plays: 1, playId: 1 });
      fake.reply("player_status", () => ({ ...engine }));
    });

    it("names the song the engine advanced to while a play is out, then the song of the play", async () => {
      const p = driver();
      await p.playQueue([s("w"), s("x"), s("y")], 0);
      const stop = p.startStatusPoll();
      await vi.advanceTimersByTimeAsync(250);
      expect(p.currentSong()?.id).toBe("w");
      await p.playIndex(1);
      // the audio thread has not taken the play yet; w went on to its next
      // song, which the bar names as it sounds
      engine.advanced = 1;
      await vi.advanceTimersByTimeAsync(500);
      expect(p.currentSong()?.id).toBe("x");
      // taken, and the advance of the same interval is still w's
      Object.assign(engine, { plays: 2, playId: 2, advanced: 2 });
      await vi.advanceTimersByTimeAsync(250);
      expect(p.currentSong()?.id).toBe("x");
      expect(fake.argsOf("player_set_upcoming").at(-1)).toMatchObject({ songIds: ["y"], fade: true, forPlay: 2 });
      // from now on x's own advance moves the queue
      engine.advanced = 3;
      await vi.advanceTimersByTimeAsync(250);
      expect(p.currentSong()?.id).toBe("y");
      stop();
    });

    it("follows an advance made while a play was out once that play failed", async () => {
      const p = driver();
      await p.playQueue(abc, 0);
      const stop = p.startStatusPoll();
      await vi.advanceTimersByTimeAsync(250);
      let fail = (_: string) => {};
      fake.reply("player_play", () => new Promise<null>((_r, reject) => (fail = reject)));
      const playing = p.playIndex(2);
      engine.advanced = 1;
      await vi.advanceTimersByTimeAsync(500);
      fail("not logged in");
      await playing;
      await vi.advanceTimersByTimeAsync(250);
      expect(p.currentSong()?.id).toBe("b");
      expect(fake.argsOf("player_set_upcoming").at(-1)).toMatchObject({ songIds: ["c"], fade: true, forPlay: 1 });
      expect(fake.argsOf("nd_scrobble").at(-1)).toEqual({ id: "b", submission: false });
      stop();
    });

    it("follows the engine's position again after an advance that came after a failed restore", async () => {
      localStorage.setItem("vantorin.session", JSON.stringify({ songs: abc, index: 0, position: 42 }));
      fake.reply("player_play", () => Promise.reject("stream: request failed"));
      const p = driver();
      const stop = p.startStatusPoll();
      await vi.advanceTimersByTimeAsync(250);
      await p.restoreSession();
      await vi.advanceTimersByTimeAsync(250);
      expect(p.positionSecs()).toBe(42);
      Object.assign(engine, { advanced: 1, positionSecs: 5 });
      await vi.advanceTimersByTimeAsync(250);
      expect(p.currentSong()?.id).toBe("b");
      engine.positionSecs = 6;
      await vi.advanceTimersByTimeAsync(250);
      expect(p.positionSecs()).toBe(6);
      stop();
    });
  });

  it("sends volume and repeat to the engine when web storage refuses the write", async () => {
    const p = driver();
    await p.playQueue(abc, 0);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    try {
      p.setVolume(0.4);
      p.cycleRepeat();
    } finally {
      vi.restoreAllMocks();
    }
    expect(fake.argsOf("player_set_volume").at(-1)).toEqual({ volume: 0.4 });
    expect(p.repeat()).toBe("all");
    expect(fake.argsOf("player_set_upcoming").at(-1)?.songIds).toHaveLength(50);
  });

  it("retries a refused session write, first making room by dropping old reply copies", async () => {
    vi.useFakeTimers();
    const limit = quota(40_000);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("swr:tracks:", "x".repeat(30_000));
    const long = Array.from({ length: 60 }, (_, i) => s(`n${i}`, { album: "y".repeat(200) }));
    const p = driver();
    await p.playQueue(long, 3);
    p.saveSession();
    expect(localStorage.getItem("swr:tracks:")).toBeNull();
    expect(JSON.parse(localStorage.getItem("vantorin.session")!).index).toBe(3);

    limit.full = true;
    await p.playIndex(5);
    p.saveSession();
    expect(JSON.parse(localStorage.getItem("vantorin.session")!).index).toBe(3);
    expect(error).toHaveBeenCalled();
    limit.full = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(JSON.parse(localStorage.getItem("vantorin.session")!).index).toBe(5);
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

describe("playback driver: repeat, ends and radio", () => {
  let fake: FakeBridge;
  let dispose = () => {};
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
    fake = installFakeBridge();
    installEngine(fake);
  });
  afterEach(() => {
    dispose();
    vi.useRealTimers();
  });

  const status = (over: Partial<Record<string, unknown>> = {}) => ({
    positionSecs: 0, paused: false, ended: 0, active: true, advanced: 0, plays: fake.argsOf("player_play").length,
    playId: fake.argsOf("player_play").length, ...over,
  });

  function driver(radio = false) {
    const [signedIn] = createSignal(true);
    return createRoot((d) => {
      dispose = d;
      return createPlayback({
        signedIn,
        account: () => (signedIn() ? "mira" : ""),
        crossfade: () => false,
        radio: () => radio,
        discordPresence: () => false,
        openQueue: () => {},
        onStarChanged: () => {},
        setMenu: () => {},
        showToast: () => {},
      });
    });
  }

  it("cycles repeat off → all → one → off, stores it and resends the upcoming list", async () => {
    const p = driver();
    await p.playQueue(abc, 1);
    const sent = () => (fake.argsOf("player_set_upcoming").at(-1)!.songIds as string[]);
    expect(sent()).toEqual(["c"]);
    p.cycleRepeat();
    expect(localStorage.getItem("vantorin.repeat")).toBe("all");
    expect(sent().slice(0, 4)).toEqual(["c", "a", "b", "c"]);
    p.cycleRepeat();
    expect(sent()).toEqual(Array(50).fill("b"));
    p.cycleRepeat();
    expect(p.repeat()).toBe("off");
    expect(sent()).toEqual(["c"]);
  });

  it.each([
    ["off", 2, -1],
    ["all", 2, 0],
    ["one", 2, 0],
  ] as const)("Next at the last song with repeat %s", async (mode, at, next) => {
    localStorage.setItem("vantorin.repeat", mode);
    const p = driver(true);
    await p.playQueue(abc, at);
    expect(p.manualNextIndex()).toBe(next);
  });

  it("plays the next song when the engine reports an end, but not during a play request", async () => {
    let ended = 0;
    fake.reply("player_status", () => status({ ended }));
    const p = driver();
    await p.playQueue(abc, 0);
    const stop = p.startStatusPoll();
    await vi.advanceTimersByTimeAsync(250);
    ended = 1;
    await vi.advanceTimersByTimeAsync(250);
    expect(p.index()).toBe(1);
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "b", fade: false });

    // an end seen while a play is in flight only moves the baseline
    let release = () => {};
    fake.reply("player_play", () => new Promise<number>((r) => (release = () => r(3))));
    void p.playIndex(2);
    ended = 2;
    await vi.advanceTimersByTimeAsync(250);
    release();
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.argsOf("player_play").map((a) => a.songId)).toEqual(["a", "b", "c"]);
    expect(p.index()).toBe(2);
    stop();
  });

  it("replays with repeat one, sending now-playing each time but one submission", async () => {
    localStorage.setItem("vantorin.repeat", "one");
    let advanced = 0;
    fake.reply("player_status", () => status({ advanced, positionSecs: 1 }));
    const p = driver();
    await p.playQueue([s("a", { duration: 100 })], 0);
    const stop = p.startStatusPoll();
    await vi.advanceTimersByTimeAsync(250);
    advanced = 2;
    await vi.advanceTimersByTimeAsync(250);
    expect(p.index()).toBe(0);
    expect(fake.argsOf("nd_scrobble")).toEqual([
      { id: "a", submission: false },
      { id: "a", submission: true },
      { id: "a", submission: false },
      { id: "a", submission: false },
    ]);
    stop();
  });

  it("fetches similar songs once near the end of the last song, leaving out queued ones", async () => {
    let position = 0;
    fake.reply("player_status", () => status({ positionSecs: position }));
    fake.reply("nd_get_similar", () => [s("b"), s("x"), s("y")]);
    const p = driver(true);
    await p.playQueue([s("a"), s("b", { duration: 200 })], 1);
    const stop = p.startStatusPoll();
    position = 189;
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.argsOf("nd_get_similar")).toEqual([]);
    position = 190;
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.argsOf("nd_get_similar")).toEqual([{ id: "b", count: 20 }]);
    expect(p.queue().map((x) => x.id)).toEqual(["a", "b", "x", "y"]);
    expect(fake.argsOf("player_set_upcoming").at(-1)!.songIds).toEqual(["x", "y"]);
    stop();
  });

  it("stops at the end when radio finds nothing new", async () => {
    let ended = 0;
    fake.reply("player_status", () => status({ ended }));
    fake.reply("nd_get_similar", () => [s("a")]);
    const p = driver(true);
    await p.playQueue([s("a")], 0);
    const stop = p.startStatusPoll();
    await vi.advanceTimersByTimeAsync(250);
    ended = 1;
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.argsOf("player_play")).toHaveLength(1);
    expect(p.index()).toBe(0);
    stop();
  });

  it("publishes an advance as playing", async () => {
    let advanced = 0;
    fake.reply("player_status", () => status({ advanced }));
    const p = driver();
    await p.playQueue(abc, 0);
    const stop = p.startStatusPoll();
    await vi.advanceTimersByTimeAsync(250);
    advanced = 1;
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.argsOf("media_update").at(-1)).toMatchObject({ title: "B", positionSecs: 0, playing: true });
    stop();
  });
});

describe("song context menus", () => {
  let fake: FakeBridge;
  let dispose = () => {};
  let menu: MenuRequest | undefined;
  let toasts: string[];
  beforeEach(() => {
    localStorage.clear();
    fake = installFakeBridge();
    menu = undefined;
    toasts = [];
  });
  afterEach(() => dispose());

  function driver() {
    const [signedIn] = createSignal(true);
    return createRoot((d) => {
      dispose = d;
      return createPlayback({
        signedIn,
        account: () => (signedIn() ? "mira" : ""),
        crossfade: () => true,
        radio: () => false,
        discordPresence: () => false,
        openQueue: () => {},
        onStarChanged: () => {},
        setMenu: (m) => (menu = m),
        showToast: (t) => toasts.push(t),
      });
    });
  }
  const click = () => new MouseEvent("contextmenu", { clientX: 40, clientY: 60, cancelable: true });
  const choose = (label: string) => menu!.items.find((i) => i.label === label)!.action();

  it("offers the single-song entries with the extra ones last", () => {
    const p = driver();
    const e = click();
    const extra = { label: "Remove from playlist", action: () => {} };
    p.openSongMenu(e, [s("a", { starred: "2024-01-01", userRating: 4 })], 0, [extra]);
    expect(e.defaultPrevented).toBe(true);
    expect(menu!.items.map((i) => i.label)).toEqual([
      "Play", "Play next", "Add to queue", "Unfavorite", "Copy share link", "Remove from playlist",
    ]);
    expect(menu).toMatchObject({ x: 40, y: 60, rating: { current: 4 } });
  });

  it("queues next after the current song, or at the end, and resends the upcoming list", async () => {
    const p = driver();
    await p.playQueue(abc, 0);
    p.openSongMenu(click(), [s("x")], 0);
    choose("Play next");
    p.openSongMenu(click(), [s("y")], 0);
    choose("Add to queue");
    expect(p.queue().map((x) => x.id)).toEqual(["a", "x", "b", "c", "y"]);
    expect(fake.argsOf("player_set_upcoming").at(-1)!.songIds).toEqual(["x", "b", "c", "y"]);
  });

  it("plays the song when queueing into an empty queue", async () => {
    const p = driver();
    p.openSongMenu(click(), abc, 1);
    choose("Add to queue");
    await flush();
    expect(p.queue().map((x) => x.id)).toEqual(["b"]);
    expect(fake.argsOf("player_play")).toEqual([{ songId: "b", fade: false }]);
  });

  it("stars, then sets and clears the rating in place", async () => {
    const p = driver();
    const song = s("a");
    p.openSongMenu(click(), [song], 0);
    choose("Favorite");
    await flush();
    expect(fake.argsOf("nd_set_starred")).toEqual([{ id: "a", starred: true }]);
    expect(song.starred).toMatch(/^\d{4}-\d\d-\d\dT/);
    menu!.rating!.onRate(3);
    expect(song.userRating).toBe(3);
    menu!.rating!.onRate(0);
    expect(song.userRating).toBeUndefined();
    expect(fake.argsOf("nd_set_rating")).toEqual([{ id: "a", rating: 3 }, { id: "a", rating: 0 }]);
  });

  it("stars the current song from another list's copy of it", async () => {
    const p = driver();
    await p.playQueue(abc, 0);
    p.openSongMenu(click(), [s("a")], 0);
    choose("Favorite");
    await flush();
    expect(p.starred()).toBe(true);
    expect(p.currentSong()!.starred).toBeTruthy();
  });

  it.each([
    [() => "https://s/share/1", "Share link copied"],
    [() => { throw "server error: Sharing is not enabled"; }, "Sharing is disabled on this Navidrome server"],
    [() => { throw "network error: timed out"; }, "Share failed: network error: timed out"],
  ])("reports the share link by toast (%#)", async (reply, toast) => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: (t: string) => (written.push(t), Promise.resolve()) },
      configurable: true,
    });
    fake.reply("nd_create_share", reply);
    const p = driver();
    p.openSongMenu(click(), [s("a")], 0);
    choose("Copy share link");
    await flush();
    expect(toasts).toEqual([toast]);
    if (toast === "Share link copied") expect(written).toEqual(["https://s/share/1"]);
  });

  it("builds the bulk menu and queues the songs in order", async () => {
    const p = driver();
    await p.playQueue([s("q")], 0);
    p.openBulkMenu(click(), abc);
    expect(menu!.items.map((i) => i.label)).toEqual(["Play 3 tracks", "Play next", "Add to queue"]);
    expect(menu!.songs).toEqual(abc);
    choose("Play next");
    expect(p.queue().map((x) => x.id)).toEqual(["q", "a", "b", "c"]);
  });
});
