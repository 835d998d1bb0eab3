// The player as the engine reports it: what the bar shows, what Play does and
// where plays are reported, checked against an engine that opens, fails,
// ends and advances songs as the native one does, around plays still out
// among them: what the bar and the media controls name, where songs queued
// meanwhile go, and what the round button does.
import { createEffect, createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../src/api/types";
import { createPlayback, type MenuRequest } from "../src/shell/playback";
import { installEngine, installFakeBridge, type Engine, type FakeBridge } from "./fakeBridge";

const s = (id: string, extra: Partial<Song> = {}): Song => ({ id, title: id.toUpperCase(), ...extra });
const ANN = JSON.stringify(["https://one", "ann"]);
const BOB = JSON.stringify(["https://two", "bob"]);

let fake: FakeBridge;
let engine: Engine;
let dispose = () => {};
let toasts: string[];
let menu: MenuRequest | undefined;
const [account, setAccount] = createSignal(ANN);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  fake = installFakeBridge();
  engine = installEngine(fake);
  toasts = [];
  setAccount(ANN);
});
afterEach(() => {
  dispose();
  vi.useRealTimers();
});

function driver() {
  return createRoot((d) => {
    dispose = d;
    const p = createPlayback({
      signedIn: () => account() !== "",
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
    const d0 = dispose;
    dispose = () => {
      stop();
      d0();
    };
    return p;
  });
}

const polls = (n = 1) => vi.advanceTimersByTimeAsync(250 * n);
const submissions = () => fake.argsOf("nd_scrobble").filter((a) => a.submission).map((a) => a.id);
const ids = (songs: readonly Song[]) => songs.map((x) => x.id);
const published = () => fake.argsOf("media_update").at(-1);

/** Chooses `label` in the song menu of `song`. */
function choose(p: ReturnType<typeof driver>, label: string, song: Song): void {
  p.openSongMenu(new MouseEvent("contextmenu"), [song], 0);
  menu!.items.find((i) => i.label === label)!.action();
}

describe("the end of the queue", () => {
  it.each([
    ["the round button", (p: ReturnType<typeof driver>) => void p.togglePause()],
    ["the media play command", (p: ReturnType<typeof driver>) => p.onMediaControl("play")],
    ["the media toggle command", (p: ReturnType<typeof driver>) => p.onMediaControl("toggle")],
  ])("shows the last song stopped, and %s plays it again from its start", async (_, press) => {
    const p = driver();
    await p.playQueue([s("a"), s("b")], 1);
    await polls();
    expect(p.paused()).toBe(false);
    engine.status.positionSecs = 80;
    await polls();
    engine.end();
    await polls(2);
    expect(p.currentSong()?.id).toBe("b");
    expect(p.paused()).toBe(true);
    expect(p.positionSecs()).toBe(0);

    press(p);
    await polls(2);
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "b", fade: false });
    expect(fake.commands()).not.toContain("player_resume");
    expect(engine.playing).toBe("b");
    expect(engine.status).toMatchObject({ active: true, paused: false, plays: 2 });
    expect(p.paused()).toBe(false);
  });
});

describe("a song the engine cannot open", () => {
  it("is shown stopped with the reason, once, and plays on Play once it can", async () => {
    engine.open = "fail";
    engine.failure = "server error: gone";
    const p = driver();
    const shown: boolean[] = [];
    // every state the button goes through
    createRoot(() => createEffect(() => shown.push(p.paused())));
    await p.playQueue([s("a"), s("b")], 0);
    expect(p.paused()).toBe(true);
    await polls(4);
    expect(toasts).toEqual(["Could not play A: server error: gone"]);
    expect(p.currentSong()?.id).toBe("a");
    expect(p.paused()).toBe(true);
    expect(p.loading()).toBe(false);
    expect(shown).not.toContain(false);

    engine.open = "take";
    await p.togglePause();
    await polls();
    expect(engine.playing).toBe("a");
    expect(p.paused()).toBe(false);
    expect(toasts).toHaveLength(1);
  });

  it("leaves the song that plays named, with its position, and its queue after it", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b"), s("c")], 0);
    await polls();
    engine.open = "hold";
    await p.playQueue([s("x"), s("y")], 1);
    engine.status.positionSecs = 30;
    await polls();
    // the engine still plays a
    expect(p.currentSong()?.id).toBe("a");
    expect(p.positionSecs()).toBe(30);
    expect(p.paused()).toBe(false);
    engine.fail("server error: not found");
    await polls();
    expect(toasts).toEqual(["Could not play Y: server error: not found"]);
    expect(p.currentSong()?.id).toBe("a");
    expect(p.paused()).toBe(false);
    engine.status.positionSecs = 31;
    await polls();
    expect(p.positionSecs()).toBe(31);
    expect(p.queue()[p.index()]?.id).toBe("a");

    // when a ends, what follows a comes next, not what follows the failed song
    engine.open = "take";
    engine.end();
    await polls(2);
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "b", fade: false });
    expect(p.currentSong()?.id).toBe("b");
  });
});

describe("a restored song that could not be loaded", () => {
  it("plays from its saved position on Play once it can", async () => {
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: [s("a"), s("b")], index: 1, position: 42 }));
    engine.open = "fail";
    const p = driver();
    await p.restoreSession();
    await polls(2);
    expect(p.currentSong()?.id).toBe("b");
    expect(p.paused()).toBe(true);
    expect(p.positionSecs()).toBe(42);

    engine.open = "take";
    await p.togglePause();
    await polls(2);
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "b", fade: false, startPausedAt: 42 });
    expect(engine.playing).toBe("b");
    expect(engine.status).toMatchObject({ active: true, paused: false });
    expect(p.paused()).toBe(false);
  });
});

describe("a restored song still being loaded", () => {
  it("plays from its saved position once loaded when Play was pressed meanwhile", async () => {
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: [s("a"), s("b")], index: 1, position: 42 }));
    engine.open = "hold";
    const p = driver();
    void p.restoreSession();
    await polls();
    expect(p.loading()).toBe(true);
    // it is to load paused: Play, not the loading sign, until Play is pressed
    expect(p.awaited()).toBeUndefined();
    await p.togglePause();
    expect(p.awaited()?.id).toBe("b");
    engine.take();
    await polls(2);
    expect(fake.argsOf("player_play")).toEqual([{ songId: "b", fade: false, startPausedAt: 42 }]);
    expect(fake.commands()).toContain("player_resume");
    expect(engine.status).toMatchObject({ active: true, paused: false });
    expect(p.paused()).toBe(false);
  });
});

describe("plays and accounts", () => {
  /** Plays a and b as Ann, logs out halfway through a, and lets both play to
   *  the end while signed out. */
  async function playThenLeave() {
    const p = driver();
    await p.playQueue([s("a", { duration: 100 }), s("b", { duration: 100 })], 0);
    await polls();
    engine.status.positionSecs = 20;
    await polls();
    setAccount("");
    engine.status.positionSecs = 60;
    await polls(2);
    engine.advance("b");
    await polls(2);
    engine.status.positionSecs = 70;
    await polls(2);
    engine.end();
    await polls(2);
    return p;
  }

  it("reports nothing of the previous account's plays to another account", async () => {
    await playThenLeave();
    const before = fake.argsOf("nd_scrobble").length;
    setAccount(BOB);
    await polls(4);
    expect(fake.argsOf("nd_scrobble").slice(before)).toEqual([]);
    expect(submissions()).toEqual([]);
  });

  it("reports them to the same account when it signs in again", async () => {
    await playThenLeave();
    expect(submissions()).toEqual([]);
    setAccount(ANN);
    await polls(4);
    expect(submissions()).toEqual(["a", "b"]);
  });
});

describe("an advance seen together with the take of a play", () => {
  it("does not move the queue past the song just played", async () => {
    const p = driver();
    await p.playQueue([s("w"), s("x"), s("y"), s("z")], 0);
    await polls();
    // the command is still out when the engine takes the play, and w went on
    // to its next song just before that
    let answer = () => {};
    fake.reply("player_play", (a) => {
      engine.advance("x");
      const id = engine.receive(a);
      return new Promise<number>((r) => (answer = () => r(id)));
    });
    const playing = p.playIndex(2);
    await polls(2);
    answer();
    await playing;
    await polls(3);
    expect(p.currentSong()?.id).toBe("y");
    expect(fake.argsOf("player_set_upcoming").at(-1)).toMatchObject({ songIds: ["z"], fade: false, forPlay: 2 });
  });
});

describe("a failed play after the song shown advanced", () => {
  it("names the song the engine advanced to meanwhile", async () => {
    const p = driver();
    await p.playQueue([s("w"), s("x"), s("y"), s("z")], 0);
    await polls();
    expect(p.currentSong()?.id).toBe("w");
    engine.open = "hold";
    void p.playIndex(3); // z, slow to open
    await polls();
    // w's already-appended gapless successor takes over while z opens
    engine.advance("x");
    await polls();
    engine.fail("server error: gone");
    await polls(2);
    expect(toasts).toEqual(["Could not play Z: server error: gone"]);
    expect(engine.playing).toBe("x");
    expect(p.currentSong()?.id).toBe("x");
  });
});

describe("two new lists in a row, the second failing", () => {
  it("keeps the list the playing song plays from and its upcoming songs", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b"), s("c")], 0);
    await polls();
    expect(p.currentSong()?.id).toBe("a");
    engine.open = "hold";
    void p.playQueue([s("x"), s("y")], 0); // abandoned by the next one
    await polls();
    void p.playQueue([s("p"), s("q")], 0);
    await polls();
    engine.fail("server error: gone");
    await polls(2);
    expect(toasts).toEqual(["Could not play P: server error: gone"]);
    expect(p.currentSong()?.id).toBe("a");
    const lastUpcoming = fake.argsOf("player_set_upcoming").at(-1);
    expect(p.queue().map((q) => q.id)).toEqual(["a", "b", "c"]);
    expect(p.index()).toBe(0);
    expect(lastUpcoming).toMatchObject({ songIds: ["b", "c"], fade: false, forPlay: 1 });
  });
});

describe("a play sent before the engine's counters could be read", () => {
  it("still settles a play the engine takes at once", async () => {
    const p = driver();
    let first = true;
    fake.reply("player_status", () => {
      if (first) {
        first = false;
        throw new Error("bridge busy");
      }
      return { ...engine.status };
    });
    await p.playQueue([s("a"), s("b")], 0); // taken at once (track cache)
    await polls(8);
    expect(engine.playing).toBe("a");
    expect(p.loading()).toBe(false);
    expect(p.paused()).toBe(false);
    // and the queue follows the engine from then on
    engine.advance("b");
    await polls(2);
    expect(p.currentSong()?.id).toBe("b");
  });
});

describe("a seek while a new play opens", () => {
  it("is not sent: the engine would start the new song there", async () => {
    const p = driver();
    await p.playQueue([s("a", { duration: 300 }), s("b", { duration: 300 })], 0);
    engine.status.positionSecs = 120;
    await polls();
    engine.open = "hold";
    void p.playIndex(1);
    await polls();
    expect(p.loading()).toBe(true);
    expect(p.positionSecs()).toBe(120);
    // the right-arrow key (+5 s) or an MPRIS seek while b opens
    p.onMediaSeek(p.positionSecs() + 5);
    await polls();
    expect(fake.argsOf("player_seek")).toEqual([]);
  });
});

describe("a pause while a new play opens", () => {
  it("keeps the pause the user asked for", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b")], 0);
    await polls();
    engine.open = "hold";
    void p.playIndex(1);
    await polls();
    await p.togglePause();
    expect(p.paused()).toBe(true);
    // the engine starts the song it opened paused
    engine.take();
    engine.status.paused = true;
    await polls();
    expect(fake.commands().filter((c) => c === "player_resume")).toEqual([]);
    expect(p.currentSong()?.id).toBe("b");
    expect(p.paused()).toBe(true);
  });
});

describe("Next while a play from a new list opens", () => {
  it("moves on from the song asked for", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b")], 0);
    await polls();
    engine.open = "hold";
    const album = ["t1", "t2", "t3", "t4", "t5", "t6"].map((id) => s(id));
    void p.playQueue(album, 4); // t5, slow to open
    await polls();
    p.onMediaControl("next");
    await polls();
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "t6", fade: false });
  });

  it("and Previous moves back from it, whatever the position of the song still playing", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b")], 0);
    engine.status.positionSecs = 90;
    await polls();
    engine.open = "hold";
    const album = ["t1", "t2", "t3", "t4", "t5", "t6"].map((id) => s(id));
    void p.playQueue(album, 4);
    await polls();
    expect(p.positionSecs()).toBe(90);
    p.onMediaControl("previous");
    await polls();
    expect(fake.argsOf("player_seek")).toEqual([]);
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "t4", fade: false });
  });
});

describe("a newer play that fails just after the engine took an older one", () => {
  it("names the older song, which sounds, playing, with the list it plays from", async () => {
    const p = driver();
    await p.playQueue([s("before", { duration: 300 })], 0);
    await polls();
    engine.status.positionSecs = 60;
    await polls();
    engine.open = "hold";
    const album = [s("updraft"), s("hover", { duration: 100 }), s("wingbeat")];
    void p.playQueue(album, 1);
    await polls();
    // the engine takes Hover as Wingbeat is asked for, before a poll sees it
    engine.take();
    void p.playQueue(album, 2);
    engine.fail("server error: refused");
    await polls(2);
    expect(engine.playing).toBe("hover");
    expect(toasts).toEqual(["Could not play WINGBEAT: server error: refused"]);
    expect(p.currentSong()?.id).toBe("hover");
    expect(p.paused()).toBe(false);
    expect(p.loading()).toBe(false);
    expect(p.queue()).toBe(album);
    expect(p.index()).toBe(1);
    expect(fake.argsOf("player_set_upcoming").at(-1)).toMatchObject({ songIds: ["wingbeat"], fade: false, forPlay: 2 });
    // what plays is what is reported
    engine.status.positionSecs = 55;
    await polls(2);
    expect(submissions()).toEqual(["hover"]);
    expect(fake.argsOf("nd_scrobble").filter((a) => !a.submission).map((a) => a.id)).toEqual(["before", "hover"]);
  });
});

describe("Play pressed while a song loads that then fails", () => {
  it("shows the loading sign meanwhile, then Play over the song the engine kept paused", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b")], 0);
    await polls();
    await p.togglePause();
    await polls();
    expect(engine.status.paused).toBe(true);
    engine.open = "hold";
    void p.playIndex(1);
    await polls();
    await p.togglePause();
    await polls();
    // the engine keeps a paused and will start b playing: nothing sounds yet
    expect(engine.status.paused).toBe(true);
    expect(p.awaited()?.id).toBe("b");
    engine.fail("server error: refused");
    await polls(2);
    expect(p.currentSong()?.id).toBe("a");
    expect(p.paused()).toBe(true);
    expect(p.awaited()).toBeUndefined();
    // one press plays it
    await p.togglePause();
    await polls();
    expect(engine.status.paused).toBe(false);
    expect(p.paused()).toBe(false);
  });
});

describe("queue edits while a new list's song loads", () => {
  it("act around the song being loaded, and are kept in the list that comes back when it fails", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b")], 0);
    await polls();
    engine.open = "hold";
    void p.playQueue([s("t1"), s("t2"), s("t3")], 1);
    await polls();
    choose(p, "Play next", s("x"));
    choose(p, "Add to queue", s("y"));
    expect(p.queue().map((q) => q.id)).toEqual(["t1", "t2", "x", "t3", "y"]);
    expect(fake.argsOf("player_set_upcoming").at(-1)).toMatchObject({ songIds: ["x", "t3", "y"], fade: false, forPlay: 2 });
    engine.fail("server error: refused");
    await polls(2);
    expect(p.currentSong()?.id).toBe("a");
    expect(p.queue().map((q) => q.id)).toEqual(["a", "x", "b", "y"]);
    expect(p.index()).toBe(0);
    expect(fake.argsOf("player_set_upcoming").at(-1)).toMatchObject({ songIds: ["x", "b", "y"], fade: false, forPlay: 1 });
  });
});

describe("a song whose download stops coming mid-song", () => {
  it("shows the loading sign while the engine waits, and goes on after a cut with one toast", async () => {
    const p = driver();
    await p.playQueue([s("a"), s("b"), s("c")], 0);
    await polls();
    engine.stall();
    await polls();
    expect(p.paused()).toBe(false);
    expect(p.awaited()?.id).toBe("a");
    engine.cut("network error: connection reset");
    await polls(4);
    expect(toasts).toEqual(["Could not play the rest of A: network error: connection reset"]);
    expect(fake.argsOf("player_play").at(-1)).toEqual({ songId: "b", fade: false });
    expect(engine.playing).toBe("b");
    expect(p.currentSong()?.id).toBe("b");
    expect(p.awaited()).toBeUndefined();

    // the engine went on to the queued next song by itself
    engine.stall();
    engine.cut("network error: timed out", "c");
    await polls(4);
    expect(toasts.at(-1)).toBe("Could not play the rest of B: network error: timed out");
    expect(toasts).toHaveLength(2);
    expect(fake.argsOf("player_play")).toHaveLength(2);
    expect(p.currentSong()?.id).toBe("c");
    expect(p.paused()).toBe(false);
    // neither was heard to its threshold, so neither counts as played
    expect(submissions()).toEqual([]);
  });
});

describe("a song being opened once nothing else plays", () => {
  it("is named with the loading sign, and the round button meanwhile chooses how it starts", async () => {
    const p = driver();
    await p.playQueue([s("horizon", { duration: 12 })], 0);
    await polls();
    engine.open = "hold";
    void p.playQueue([s("slow"), s("next")], 0);
    await polls();
    expect(p.currentSong()?.id).toBe("horizon");
    engine.end();
    await polls();
    expect(p.currentSong()?.id).toBe("slow");
    expect(p.awaited()?.id).toBe("slow");
    // a press asks for it paused, a second one playing again
    await p.togglePause();
    expect(p.awaited()).toBeUndefined();
    expect(p.paused()).toBe(true);
    await p.togglePause();
    await polls();
    expect(fake.argsOf("player_play")).toHaveLength(2);
    expect(p.awaited()?.id).toBe("slow");
    engine.take();
    await polls();
    expect(p.currentSong()?.id).toBe("slow");
    expect(engine.status.paused).toBe(false);
    expect(p.paused()).toBe(false);
    expect(p.awaited()).toBeUndefined();
  });

  it("starts paused when the round button was pressed once meanwhile", async () => {
    const p = driver();
    engine.open = "hold";
    void p.playQueue([s("slow"), s("next")], 0);
    await polls();
    expect(p.awaited()?.id).toBe("slow");
    await p.togglePause();
    engine.take();
    await polls(2);
    expect(engine.status.paused).toBe(true);
    expect(p.paused()).toBe(true);
    expect(p.awaited()).toBeUndefined();
  });
});

describe("a song restored at the next start", () => {
  /** Plays a 30 s song to `secs`, pauses it and quits: the session is saved
   *  and a new page with an engine of its own takes over. */
  async function playPauseAndRestart(secs: number) {
    const first = driver();
    await first.playQueue([s("a", { duration: 30 }), s("b", { duration: 30 })], 0);
    for (let at = 1; at <= secs; at++) {
      engine.status.positionSecs = at;
      await polls();
    }
    await first.togglePause();
    await polls();
    first.saveSession();
    dispose();
    const before = submissions();
    fake = installFakeBridge();
    engine = installEngine(fake);
    return before;
  }

  /** Restores the session and lets the page poll a while, paused. */
  async function restore() {
    const p = driver();
    await p.restoreSession();
    await polls(4);
    expect(p.currentSong()?.id).toBe("a");
    expect(p.paused()).toBe(true);
    return p;
  }

  /** Plays on from the restored place to 20 s. */
  async function playOn(p: ReturnType<typeof driver>) {
    await p.togglePause();
    for (let at = engine.status.positionSecs; at <= 20; at++) {
      engine.status.positionSecs = at;
      await polls();
    }
  }

  it("is not submitted again when it was submitted before the quit", async () => {
    expect(await playPauseAndRestart(16)).toEqual(["a"]);
    const p = await restore();
    expect(submissions()).toEqual([]);
    await playOn(p);
    expect(submissions()).toEqual([]);
  });

  it("is submitted once, after Play, when it had not reached its threshold", async () => {
    expect(await playPauseAndRestart(10)).toEqual([]);
    const p = await restore();
    expect(submissions()).toEqual([]);
    await playOn(p);
    expect(submissions()).toEqual(["a"]);
  });

  it("from a session saved without its submission, is submitted only once played", async () => {
    await playPauseAndRestart(16);
    const saved = JSON.parse(localStorage.getItem("vantorin.session")!);
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: saved.songs, index: saved.index, position: saved.position }));
    const p = await restore();
    expect(submissions()).toEqual([]);
    await playOn(p);
    expect(submissions()).toEqual(["a"]);
  });
});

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
