import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal, Show } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song, StructuredLyrics } from "../src/api/types";
import { hueOf } from "../src/player/canvas";
import { SETTLED_POLL_MS } from "../src/player/frameLoop";
import { VisualizerOverlay } from "../src/player/VisualizerOverlay";
import { activeLine, chooseBlock, LyricsOverlay } from "../src/player/LyricsOverlay";
import { formatQuality, PlayerBar, type PlayerBarProps } from "../src/player/PlayerBar";
import { QueuePanel, readSize } from "../src/player/QueuePanel";
import { smooth } from "../src/player/scenes";
import { flush, installFakeBridge, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** Puts an element at x 100..300 on screen. */
function place(el: Element) {
  vi.spyOn(el, "getBoundingClientRect").mockReturnValue({
    left: 100, width: 200, top: 0, height: 48, right: 300, bottom: 48, x: 100, y: 0, toJSON: () => ({}),
  } as DOMRect);
}

function barProps(over: Partial<PlayerBarProps> = {}): PlayerBarProps {
  return {
    paused: true, volume: 0.5, loading: false, positionSecs: 0, hasPrev: false, hasNext: false,
    barViz: false, playhead: "slim", queueOpen: false, starred: false, repeat: "off",
    onPrev: vi.fn(), onTogglePause: vi.fn(), onNext: vi.fn(), onCycleRepeat: vi.fn(), onToggleStar: vi.fn(),
    onToggleQueue: vi.fn(), onOpenLyrics: vi.fn(), onOpenVisualizer: vi.fn(), onSeek: vi.fn(),
    onVolume: vi.fn(), onContext: vi.fn(),
    ...over,
  };
}

function bar(over: Partial<PlayerBarProps> = {}) {
  const props = barProps(over);
  render(() => <PlayerBar {...props} />);
  return props;
}

const song: Song = { id: "a", title: "Alpha", artist: "Ann", duration: 200 };

describe("player bar", () => {
  it("shows nothing playing with its controls disabled", () => {
    bar();
    expect(screen.getByText("Nothing playing")).toBeTruthy();
    for (const t of ["Previous", "Play", "Next", "Lyrics"]) {
      expect((screen.getByTitle(t) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(screen.getAllByText("0:00")).toHaveLength(2);
    expect(document.querySelector(".plain-seek")!.classList.contains("wave-seek-enabled")).toBe(false);
  });

  it.each([
    [{ suffix: "flac", bitRate: 1411, samplingRate: 44100, playCount: 7 }, "FLAC · 1411 kbps · 44.1 kHz · 7 plays"],
    [{}, "0 plays"],
    [{ bitRate: 0, samplingRate: 96000 }, "96.0 kHz · 0 plays"],
  ])("quality line %#", (fields, text) => {
    expect(formatQuality({ id: "x", title: "x", ...fields })).toBe(text);
  });

  it("seeks on the plain bar by the pointer's share of the duration, only when seekable", () => {
    const p = bar({ song, positionSecs: 50 });
    const seek = document.querySelector(".plain-seek")!;
    place(seek);
    expect((document.querySelector(".plain-seek-fill") as HTMLElement).style.width).toBe("25%");
    fireEvent.mouseDown(seek, { clientX: 150 });
    expect(p.onSeek).toHaveBeenCalledWith(50);
    cleanup();
    const q = bar({ song, loading: true });
    const busy = document.querySelector(".plain-seek")!;
    place(busy);
    fireEvent.mouseDown(busy, { clientX: 150 });
    expect(q.onSeek).not.toHaveBeenCalled();
    expect(screen.getByTitle("Loading track")).toBeTruthy();
  });

  it.each([
    ["while the song waits for its bytes", { paused: false, awaited: song }, "Alpha"],
    ["while the song is being opened", { paused: true, loading: true, awaited: song }, "Alpha"],
    ["for the song loading after Play", { paused: false, loading: true, awaited: { id: "b", title: "Beta" } }, "Beta"],
  ])("shows the loading sign in place of Play or Pause %s, and the button still acts", (_, state, title) => {
    const p = bar({ song, ...state });
    const round = document.querySelector(".player-bar .btn-round") as HTMLButtonElement;
    expect(round.title).toBe(`Loading ${title}…`);
    expect(round.querySelector(".spinner")).toBeTruthy();
    expect(round.textContent).toBe("");
    expect(screen.getByTitle("Loading track")).toBeTruthy();
    fireEvent.click(round);
    expect(p.onTogglePause).toHaveBeenCalledTimes(1);
  });

  it("drags on the waveform bar, clamped, until the pointer leaves", () => {
    const p = bar({ song, barViz: true });
    const wave = document.querySelector(".wave-seek")!;
    place(wave);
    fireEvent.mouseMove(wave, { clientX: 200 });
    expect(p.onSeek).not.toHaveBeenCalled();
    fireEvent.mouseDown(wave, { clientX: 200 });
    fireEvent.mouseMove(wave, { clientX: 400 });
    fireEvent.mouseMove(wave, { clientX: 50 });
    fireEvent.mouseLeave(wave);
    fireEvent.mouseMove(wave, { clientX: 250 });
    expect((p.onSeek as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual([100, 200, 0]);
  });

  it("steps the volume by the wheel and labels repeat and the star", () => {
    const p = bar({ song, volume: 0.98, repeat: "one", starred: true });
    const slider = screen.getByTitle("Volume (scroll to adjust)");
    fireEvent.wheel(slider, { deltaY: -100 });
    expect((p.onVolume as ReturnType<typeof vi.fn>).mock.calls[0][0]).toBeCloseTo(1.03);
    fireEvent.wheel(slider, { deltaY: 100 });
    expect((p.onVolume as ReturnType<typeof vi.fn>).mock.calls[1][0]).toBeCloseTo(0.93);
    const repeat = screen.getByTitle("Repeat: one");
    expect(repeat.classList.contains("repeat-on")).toBe(true);
    expect(repeat.querySelector("text")!.textContent).toBe("1");
    expect(screen.getByTitle("Unfavorite").textContent).toBe("♥");
  });

  it("runs a frame loop for the waveform with one request in flight", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => (frames.push(f), frames.length));
    let release = () => {};
    fake.reply("viz_samples", () => new Promise((r) => (release = () => r(new ArrayBuffer(16)))));
    bar({ song, barViz: true });
    expect(frames).toHaveLength(1);
    frames[0](0);
    await flush();
    expect(fake.argsOf("viz_samples")).toHaveLength(1);
    expect(frames).toHaveLength(1);
    release();
    await flush();
    expect(frames).toHaveLength(2);
    cleanup();
    frames[1](0);
    await flush();
    expect(fake.argsOf("viz_samples")).toHaveLength(1);
  });
});

describe("frame loops", () => {
  const frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    frames.length = 0;
    vi.useFakeTimers();
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => (frames.push(f), frames.length));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  it("draws the straight line once before anything has played and then looks at the status poll's rate", async () => {
    bar({ song, barViz: true });
    frames[0](0);
    await settle();
    expect(fake.argsOf("viz_samples")).toHaveLength(1);
    // No new frame is asked for at once: the next look comes after 250 ms.
    expect(frames).toHaveLength(1);
    vi.advanceTimersByTime(SETTLED_POLL_MS - 1);
    expect(frames).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(frames).toHaveLength(2);
    // Samples arrive: every frame again, though never faster than the display.
    fake.reply("viz_samples", () => new Float32Array([0.1, -0.2, 0.3, 0.1]).buffer);
    frames[1](1000);
    await settle();
    expect(frames).toHaveLength(3);
    frames[2](1005);
    await settle();
    expect(fake.argsOf("viz_samples")).toHaveLength(2);
    vi.advanceTimersByTime(20);
    expect(frames).toHaveLength(4);
    frames[3](1017);
    await settle();
    expect(fake.argsOf("viz_samples")).toHaveLength(3);
  });

  it("keeps the frame rate while the sound moves, draws no unchanged frame, and settles after 250 ms of stillness", async () => {
    let clears = 0;
    const counting = new Proxy({}, {
      get: (_t, key) => (key === "clearRect" ? () => void clears++ : key === "canvas" ? undefined : () => ({ addColorStop() {} })),
      set: () => true,
    });
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(counting as unknown as CanvasRenderingContext2D);
    let samples = new Float32Array([0.1, -0.2, 0.3, 0.1]);
    fake.reply("viz_samples", () => samples.slice().buffer);
    bar({ song, barViz: true });
    let t = 0;
    let called = 0;
    // 17 ms pass; the frame asked for meanwhile (if any) comes.
    const step = async () => {
      vi.advanceTimersByTime(17);
      t += 17;
      if (frames.length > called) {
        called = frames.length;
        frames[called - 1](t);
      }
      await settle();
    };
    await step();
    expect(clears).toBe(1);
    // The same samples: not drawn again, but the loop stays at frame rate.
    await step();
    expect(clears).toBe(1);
    const asked = frames.length;
    await step();
    expect(frames.length).toBe(asked + 1);
    // New samples are drawn at once.
    samples = new Float32Array([0.2, -0.1, 0.3, 0.1]);
    await step();
    expect(clears).toBe(2);
    // Still for 250 ms: the loop no longer asks every frame, only every
    // 250 ms.
    for (let i = 0; i < 16; i++) await step();
    const settledAt = frames.length;
    await step();
    expect(frames.length).toBe(settledAt);
    vi.advanceTimersByTime(SETTLED_POLL_MS);
    expect(frames.length).toBe(settledAt + 1);
    expect(clears).toBe(2);
  });

  it("runs no loop for a canvas under a full-window overlay, and resumes when it closes", async () => {
    fake.reply("viz_samples", () => new Float32Array([0.1, -0.2, 0.3, 0.1]).buffer);
    const [open, setOpen] = createSignal(false);
    render(() => (
      <>
        <PlayerBar {...barProps({ song, barViz: true })} />
        <Show when={open()}>
          <VisualizerOverlay scene="wave" onScene={() => {}} onClose={() => {}} />
        </Show>
      </>
    ));
    frames[0](0);
    await settle();
    expect(frames).toHaveLength(2);
    setOpen(true);
    await settle();
    // The bar's pending frame finds it covered and asks for no other; only
    // the overlay's own scene keeps drawing.
    const asked = fake.argsOf("viz_samples").length;
    frames[1](100);
    await settle();
    expect(fake.argsOf("viz_samples")).toHaveLength(asked);
    const overlayFrame = frames.length - 1;
    frames[overlayFrame](200);
    await settle();
    expect(fake.argsOf("viz_samples")).toHaveLength(asked + 1);
    const before = frames.length;
    setOpen(false);
    await settle();
    expect(frames.length).toBe(before + 1);
    frames[before](300);
    await settle();
    expect(fake.argsOf("viz_samples")).toHaveLength(asked + 2);
  });
});

describe("visualiser helpers", () => {
  it.each([
    ["#dc143c", 348],
    ["#808080", 348],
    ["#00ff00", 120],
    ["#0000ff", 240],
  ])("hue of %s is %i", (c, h) => {
    expect(Math.round(hueOf(c))).toBe(h);
  });

  it("raises levels at once and lets them fall by 14 %", () => {
    const levels = new Float32Array([0, 1, 0.5]);
    smooth(levels, [0.8, 0]);
    expect(Array.from(levels).map((v) => +v.toFixed(3))).toEqual([0.8, 0.86, 0.43]);
  });
});

describe("queue panel", () => {
  const q = ["a", "b", "c", "d"].map((id) => ({ id, title: id.toUpperCase() }));
  function panel() {
    const onReorder = vi.fn();
    const onJump = vi.fn();
    const onContext = vi.fn();
    render(() => (
      <QueuePanel queue={q} index={1} vizScene="bars" onJump={onJump} onReorder={onReorder} onContext={onContext} onClose={() => {}} />
    ));
    return { onReorder, onJump, onContext, rows: Array.from(document.querySelectorAll(".queue-row")) };
  }

  it("opens at the current song and follows it until the user scrolls the list", () => {
    const long = Array.from({ length: 400 }, (_, i) => ({ id: `s${i}`, title: `S${i}` }));
    const [index, setIndex] = createSignal(250);
    render(() => (
      <QueuePanel queue={long} index={index()} vizScene="bars" onJump={() => {}} onReorder={() => {}} onContext={() => {}} onClose={() => {}} />
    ));
    const list = document.querySelector(".queue-list") as HTMLElement;
    const near = (row: number) => Math.abs(list.scrollTop - row * 50) < 50;
    expect(near(250)).toBe(true);
    // a list played while the panel opens: its song becomes current later
    setIndex(320);
    expect(near(320)).toBe(true);
    fireEvent.wheel(list);
    setIndex(321);
    expect(near(320)).toBe(true);
  });

  it("reorders by dragging with the pointer and marks the drop target", () => {
    const { onReorder, onJump, rows } = panel();
    expect(rows[1].classList.contains("song-row-active")).toBe(true);
    fireEvent.pointerDown(rows[0], { button: 0 });
    fireEvent.pointerMove(rows[0]);
    expect(document.querySelector(".queue-drop")).toBeNull();
    fireEvent.pointerMove(rows[2]);
    expect(rows[2].classList.contains("queue-drop")).toBe(true);
    fireEvent.pointerUp(rows[2]);
    expect(onReorder).toHaveBeenCalledWith(0, 2);
    expect(rows[2].classList.contains("queue-drop")).toBe(false);
    // the press that became a drag is no click
    fireEvent.click(rows[2]);
    expect(onJump).not.toHaveBeenCalled();
    // once released, moving over rows drags nothing
    fireEvent.pointerMove(rows[3]);
    fireEvent.pointerUp(rows[3]);
    expect(onReorder).toHaveBeenCalledTimes(1);
    fireEvent.click(rows[3]);
    expect(onJump).toHaveBeenCalledWith(3);
  });

  it("drops nothing when the drag ends outside the list or is cancelled", () => {
    const { onReorder, rows } = panel();
    fireEvent.pointerDown(rows[1], { button: 0 });
    fireEvent.pointerMove(rows[3]);
    fireEvent.pointerUp(document.body);
    fireEvent.pointerDown(rows[1], { button: 0 });
    fireEvent.pointerMove(rows[3]);
    fireEvent.pointerCancel(window);
    expect(document.querySelector(".queue-drop")).toBeNull();
    fireEvent.pointerUp(rows[3]);
    fireEvent.pointerDown(rows[1], { button: 2 });
    fireEvent.pointerMove(rows[3]);
    fireEvent.pointerUp(rows[3]);
    expect(onReorder).not.toHaveBeenCalled();
  });

  it("jumps on click and opens the menu on right click", () => {
    const { onJump, onContext, rows } = panel();
    fireEvent.click(rows[3]);
    expect(onJump).toHaveBeenCalledWith(3);
    fireEvent.contextMenu(rows[2]);
    expect(onContext.mock.calls[0][1]).toBe(2);
  });

  it.each([
    [null, 300],
    ["wide", 300],
    ["0", 300],
    ["100", 220],
    ["900", 600],
    ["450", 450],
  ])("reads a stored width %s as %i", (text, width) => {
    if (text !== null) localStorage.setItem("vantorin.queuewidth", text);
    expect(readSize("vantorin.queuewidth", 300, 220, 600)).toBe(width);
  });

  it("resizes the panel by dragging its edge and stores the width", () => {
    panel();
    fireEvent.mouseDown(screen.getByTitle("Drag to resize"));
    fireEvent.mouseMove(window, { clientX: window.innerWidth - 400 });
    expect((document.querySelector(".queue-panel") as HTMLElement).style.width).toBe("400px");
    fireEvent.mouseMove(window, { clientX: 0 });
    fireEvent.mouseUp(window);
    expect(localStorage.getItem("vantorin.queuewidth")).toBe("600");
  });
});

describe("lyrics", () => {
  const synced: StructuredLyrics = {
    synced: true,
    line: [{ start: 12000, value: "one" }, { start: 15000, value: "" }, { start: 20000, value: "three" }],
  };
  const plain: StructuredLyrics = { synced: false, line: [{ value: "la" }] };

  it("prefers a synced block with lines", () => {
    expect(chooseBlock([plain, synced])).toBe(synced);
    expect(chooseBlock([{ synced: true, line: [] }, plain])).toBe(plain);
    expect(chooseBlock([])).toBeUndefined();
  });

  it.each([
    [11.9, -1],
    [12, 0],
    [14.99, 0],
    [15, 1],
    [99, 2],
  ])("at %s s the active line is %i", (secs, line) => {
    expect(activeLine(synced, secs)).toBe(line);
    expect(activeLine(plain, secs)).toBe(-1);
  });

  it("counts a line without a start as starting at 0", () => {
    expect(activeLine({ synced: true, line: [{ value: "a" }, { start: 5000, value: "b" }] }, 0)).toBe(0);
  });

  it("marks sung lines, shows ♪ for empty ones and closes only outside the text", async () => {
    fake.reply("nd_get_lyrics", () => [plain, synced]);
    const onClose = vi.fn();
    const [pos, setPos] = createSignal(13);
    render(() => <LyricsOverlay song={song} positionSecs={pos()} onClose={onClose} />);
    expect(screen.getByText("Loading lyrics…")).toBeTruthy();
    await flush(10);
    const lines = Array.from(document.querySelectorAll(".lyric-line"));
    expect(lines.map((l) => l.textContent)).toEqual(["one", "♪", "three"]);
    setPos(16);
    expect(lines.map((l) => l.className)).toEqual(["lyric-line lyric-passed", "lyric-line lyric-active", "lyric-line"]);
    fireEvent.click(lines[0]);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Alpha"));
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [150, true],
    [400, false],
  ])("in an area %i px high, gives three lines 168 px high a scroll bar: %s", async (area, bar) => {
    // lines 44 px high, one every 62 px; the padding around them scrolls too
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(44);
    vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (this: HTMLElement) {
      return 300 + 62 * [...(this.parentElement?.children ?? [])].indexOf(this);
    });
    vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(area);
    fake.reply("nd_get_lyrics", () => [synced]);
    render(() => <LyricsOverlay song={song} positionSecs={0} onClose={() => {}} />);
    await flush(10);
    expect(document.querySelector(".lyrics-scroll")!.classList.contains("lyrics-overflow")).toBe(bar);
  });

  it("says so when no source has lyrics", async () => {
    fake.reply("nd_get_lyrics", () => {
      throw "not found";
    });
    render(() => <LyricsOverlay song={song} positionSecs={0} onClose={() => {}} />);
    await flush(10);
    expect(screen.getByText("No lyrics available for this track.")).toBeTruthy();
  });
});
