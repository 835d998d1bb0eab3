import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fitCanvas } from "../src/player/canvas";
import { WaveSeekBar } from "../src/player/WaveSeekBar";
import { BarsScene, RadialScene, WaveScene } from "../src/player/scenes";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

// What a frame draws: each drawing call with the path it fills or strokes
// and every state that affects its pixels at that moment, in order. The
// same list draws the same pixels, so a change made for speed must leave it
// as it is (redundant state changes do not show in it).
const STATE = ["fillStyle", "strokeStyle", "shadowColor", "shadowBlur", "lineWidth", "lineJoin", "lineCap"] as const;
const DRAWS = new Set(["fill", "stroke", "fillRect", "clearRect", "drawImage", "clip"]);

function recordingContext(log: string[]) {
  const show = (v: unknown): string =>
    typeof v === "number" ? String(Math.round(v * 1e6) / 1e6) : typeof v === "object" && v !== null ? String(v) : JSON.stringify(v);
  const call = (name: string, args: unknown[]) => `${name}(${args.map(show).join(", ")})`;
  let state: Record<string, unknown> = { shadowBlur: 0 };
  const saved: Record<string, unknown>[] = [];
  let path: string[] = [];
  return new Proxy({} as Record<string, unknown>, {
    get: (_target, key) => {
      if (typeof key !== "string") return undefined;
      if (key === "canvas") return undefined;
      if ((STATE as readonly string[]).includes(key)) return state[key];
      return (...args: unknown[]) => {
        if (key === "createLinearGradient" || key === "createRadialGradient") {
          const stops: string[] = [];
          return { toString: () => `${call(key, args)}[${stops.join(" ")}]`, addColorStop: (...a: unknown[]) => stops.push(a.map(show).join(" ")) };
        }
        if (key === "save") saved.push({ ...state });
        else if (key === "restore") state = saved.pop() ?? state;
        else if (key === "beginPath") path = [];
        else if (DRAWS.has(key)) {
          const shown = STATE.filter((k) => state[k] !== undefined).map((k) => `${k}=${show(state[k])}`);
          const geometry = key === "fill" || key === "stroke" || key === "clip" ? ` ${path.join(" ")}` : "";
          log.push(`${call(key, args)}${geometry} {${shown.join(" ")}}`);
        } else path.push(call(key, args));
        return undefined;
      };
    },
    set: (_target, key, value) => {
      state[key as string] = value;
      return true;
    },
  });
}

let fake: FakeBridge;
const frames: FrameRequestCallback[] = [];
let log: string[];
beforeEach(() => {
  fake = installFakeBridge();
  frames.length = 0;
  log = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => (frames.push(f), frames.length));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  vi.spyOn(HTMLCanvasElement.prototype, "clientWidth", "get").mockReturnValue(300);
  vi.spyOn(HTMLCanvasElement.prototype, "clientHeight", "get").mockReturnValue(48);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => recordingContext(log) as unknown as CanvasRenderingContext2D,
  );
  vi.spyOn(performance, "now").mockReturnValue(1000);
  document.documentElement.style.setProperty("--accent", "#3fa7d6");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.documentElement.style.removeProperty("--accent");
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
const spectrum = (bands: number) => Float32Array.from({ length: bands }, (_, i) => ((i * 37) % 100) / 100).buffer;
const wave = Float32Array.from({ length: 600 }, (_, i) => Math.sin(i / 9) * 0.8).buffer;

/** Draws two frames (the second one shows the levels falling) and returns
 *  the calls of each. */
async function twoFrames(): Promise<string[][]> {
  const out: string[][] = [];
  for (let i = 0; i < 2; i++) {
    log.length = 0;
    frames[frames.length - 1](1000 + 17 * i);
    await settle();
    out.push([...log]);
    if (i === 0) fake.reply("viz_spectrum", (a) => spectrum(Number(a.bands)).slice(0, 0));
  }
  return out;
}

describe("canvas drawing", () => {
  it.each([
    ["bars", () => <BarsScene class="c" />],
    ["radial", () => <RadialScene class="c" />],
    ["wave", () => <WaveScene class="c" />],
  ])("the %s scene draws what it always drew", async (_name, scene) => {
    fake.reply("viz_spectrum", (a) => spectrum(Number(a.bands)));
    fake.reply("viz_samples", () => wave);
    render(scene);
    expect(await twoFrames()).toMatchSnapshot();
  });

  describe("while the picture stands still", () => {
    // A paused song: the same samples at every request, so the loop settles
    // and draws nothing more of its own accord.
    const resizes: ResizeObserverCallback[] = [];
    const images: { onload?: () => void; src?: string }[] = [];
    let width = 300;
    beforeEach(() => {
      resizes.length = 0;
      images.length = 0;
      width = 300;
      vi.spyOn(HTMLCanvasElement.prototype, "clientWidth", "get").mockImplementation(() => width);
      vi.stubGlobal(
        "ResizeObserver",
        class {
          constructor(callback: ResizeObserverCallback) {
            resizes.push(callback);
          }
          observe() {}
          disconnect() {}
        },
      );
      vi.stubGlobal(
        "Image",
        class {
          constructor() {
            images.push(this);
          }
        },
      );
      fake.reply("viz_samples", () => wave);
      fake.reply("viz_spectrum", (a) => spectrum(Number(a.bands)));
    });
    afterEach(() => vi.unstubAllGlobals());

    /** Runs frames until the loop has settled, then forgets what they drew. */
    async function settled() {
      for (const t of [1000, 1017, 1300]) {
        frames[frames.length - 1](t);
        await settle();
      }
      expect(log.length).toBeGreaterThan(0);
      log.length = 0;
    }
    const strokes = () => log.filter((l) => l.startsWith("stroke("));

    it.each([
      ["seek bar", () => <WaveSeekBar progress={0.4} enabled playhead="slim" onSeek={() => {}} />],
      ["wave scene", () => <WaveScene class="c" />],
      ["bars scene", () => <BarsScene class="c" />],
    ])("the %s is drawn again at once after a change of its size", async (_name, view) => {
      render(view);
      await settled();
      width = 500;
      resizes.forEach((r) => r([], {} as ResizeObserver));
      expect(log[0]).toMatch(/^clearRect\(0, 0, 500, 48\)/);
      expect(log.length).toBeGreaterThan(1);
      // the first observation reports the size already set: nothing cleared
      log.length = 0;
      resizes.forEach((r) => r([], {} as ResizeObserver));
      expect(log).toEqual([]);
    });

    it("draws a new accent at once", async () => {
      render(() => <WaveScene class="c" />);
      await settled();
      document.documentElement.style.setProperty("--accent", "#e0a030");
      await settle();
      expect(strokes().at(-1)).toContain('strokeStyle="#e0a030"');
    });

    it("draws the cover of the radial scene once it has loaded", async () => {
      render(() => <RadialScene class="c" artUrl="art://localhost/cover" />);
      await settled();
      expect(images).toHaveLength(1);
      images[0].onload!();
      expect(log.filter((l) => l.startsWith("drawImage("))).toHaveLength(1);
    });
  });

  it.each(["slim", "pacman"])("the waveform seek bar with the %s playhead draws what it always drew", async (playhead) => {
    fake.reply("viz_samples", () => wave);
    render(() => <WaveSeekBar progress={0.4} enabled playhead={playhead} onSeek={() => {}} />);
    frames[0](1000);
    await settle();
    expect(log).toMatchSnapshot();
  });
});

describe("a canvas's drawing buffer", () => {
  it("follows the device pixel ratio when the window moves to a screen of another scale", () => {
    // one media query per ratio asked for, each told when the ratio leaves it
    const queries = new Map<string, Set<() => void>>();
    vi.stubGlobal("matchMedia", (media: string) => {
      const listeners = queries.get(media) ?? new Set<() => void>();
      queries.set(media, listeners);
      return {
        media,
        addEventListener: (_: string, f: () => void) => listeners.add(f),
        removeEventListener: (_: string, f: () => void) => listeners.delete(f),
      };
    });
    const moveTo = (ratio: number) => {
      const left = queries.get(`(resolution: ${window.devicePixelRatio}dppx)`);
      vi.stubGlobal("devicePixelRatio", ratio);
      for (const f of [...(left ?? [])]) f();
    };
    vi.stubGlobal("devicePixelRatio", 1);
    const canvas = document.createElement("canvas");
    Object.defineProperty(canvas, "clientWidth", { value: 300 });
    Object.defineProperty(canvas, "clientHeight", { value: 100 });
    const redraw = vi.fn();
    try {
      const stop = fitCanvas(canvas, redraw);
      expect([canvas.width, canvas.height]).toEqual([300, 100]);
      moveTo(2);
      expect([canvas.width, canvas.height]).toEqual([600, 200]);
      expect(redraw).toHaveBeenCalledTimes(1);
      moveTo(1.5);
      expect([canvas.width, canvas.height]).toEqual([450, 150]);
      moveTo(1);
      expect([canvas.width, canvas.height]).toEqual([300, 100]);
      expect(redraw).toHaveBeenCalledTimes(3);
      // one listener at a time, none once the canvas is gone
      expect([...queries.values()].reduce((n, l) => n + l.size, 0)).toBe(1);
      stop();
      expect([...queries.values()].reduce((n, l) => n + l.size, 0)).toBe(0);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
