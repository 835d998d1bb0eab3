import { createEffect, createSignal, Match, on, Switch } from "solid-js";
import { vizSamples, vizSpectrum } from "../api/client";
import { accentColor, accentHue, traceWave } from "./canvas";
import { sameValues, useFrameLoop } from "./frameLoop";

export type VizScene = "bars" | "radial" | "wave";

export const BARS_BANDS = 72;
export const RADIAL_BANDS = 96;

/** Levels rise at once and fall off gradually. */
export function smooth(levels: Float32Array, fresh: ArrayLike<number>): void {
  for (let i = 0; i < levels.length; i++) {
    const v = i < fresh.length ? fresh[i] : 0;
    levels[i] = v > levels[i] ? v : 0.86 * levels[i] + 0.14 * v;
  }
}

/** A spectrum scene has nothing new to draw once its data stands still and
 *  its levels have fallen onto it. */
export function spectrumUnchanged(levels: Float32Array) {
  return (data: Float32Array, previous: Float32Array | undefined) => {
    if (!sameValues(data, previous)) return false;
    for (let i = 0; i < levels.length; i++) {
      if (Math.abs(levels[i] - (i < data.length ? data[i] : 0)) > 0.002) return false;
    }
    return true;
  };
}

const hsl = (h: number, s: number, l: number) => `hsl(${h}, ${s}%, ${l}%)`;

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  const rr = Math.min(r, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

/** Each bar's colours (foot and top of its gradient) for an accent hue. */
function barColors(accent: number, n: number): { foot: string[]; top: string[] } {
  const foot: string[] = [];
  const top: string[] = [];
  for (let u = 0; u < n; u++) {
    const g = (accent + (u / n) * 120) % 360;
    foot.push(hsl(g, 85, 55));
    top.push(hsl((g + 40) % 360, 95, 68));
  }
  return { foot, top };
}

export function BarsScene(props: { class: string }) {
  let canvas: HTMLCanvasElement | undefined;
  const levels = new Float32Array(BARS_BANDS);
  // The colour texts change only with the accent, not from frame to frame.
  let colors = { hue: Number.NaN, ...barColors(0, 0) };
  useFrameLoop(
    () => canvas,
    () => vizSpectrum(BARS_BANDS),
    () => new Float32Array(0),
    (ctx, data, w, h) => {
      smooth(levels, data);
      const n = BARS_BANDS;
      const a = accentHue();
      if (colors.hue !== a) colors = { hue: a, ...barColors(a, n) };
      const { foot, top } = colors;
      const gap = Math.max(1, w / n / 6);
      const bw = (w - gap * (n - 1)) / n;
      ctx.shadowBlur = h / 40;
      for (let u = 0; u < n; u++) {
        const x = u * (bw + gap);
        const bh = Math.max(2, levels[u] * h * 0.92);
        const grad = ctx.createLinearGradient(0, h, 0, h - bh);
        grad.addColorStop(0, foot[u]);
        grad.addColorStop(1, top[u]);
        ctx.fillStyle = grad;
        ctx.shadowColor = foot[u];
        roundedRect(ctx, x, h - bh, bw, bh, bw / 3);
        ctx.fill();
      }
      ctx.shadowBlur = 0;
    },
    { unchanged: spectrumUnchanged(levels) },
  );
  return <canvas ref={canvas} class={props.class} />;
}

export function RadialScene(props: { class: string; artUrl?: string }) {
  let canvas: HTMLCanvasElement | undefined;
  const levels = new Float32Array(RADIAL_BANDS);
  const [cover, setCover] = createSignal<HTMLImageElement>();

  createEffect(
    on(
      () => props.artUrl,
      (url) => {
        if (!url) {
          setCover(undefined);
          return;
        }
        const img = new Image();
        img.onload = () => {
          if (props.artUrl === url) setCover(img);
        };
        img.onerror = () => {
          if (props.artUrl === url) setCover(undefined);
        };
        img.src = url;
      },
    ),
  );

  useFrameLoop(
    () => canvas,
    () => vizSpectrum(RADIAL_BANDS),
    () => new Float32Array(0),
    (ctx, data, w, h) => {
      smooth(levels, data);
      const n = RADIAL_BANDS;
      const a = accentHue();
      const cx = w / 2;
      const cy = h / 2;
      const side = Math.min(w, h);
      const R = 0.18 * side;
      const L = 0.3 * side;
      let m = 0;
      for (const v of levels) m += v;
      m /= n;

      ctx.lineCap = "round";
      ctx.lineWidth = Math.max(2, (2 * Math.PI * R) / n / 1.8);
      ctx.shadowBlur = 12;
      const r0 = R * (1 + 0.25 * m);
      for (let u = 0; u < n; u++) {
        const angle = (u / n) * 2 * Math.PI - Math.PI / 2;
        const len = Math.max(2, levels[u] * L);
        const color = hsl((a + (u / n) * 360) % 360, 90, 45 + 25 * levels[u]);
        ctx.strokeStyle = color;
        ctx.shadowColor = color;
        const cos = Math.cos(angle);
        const sin = Math.sin(angle);
        ctx.beginPath();
        ctx.moveTo(cx + cos * r0, cy + sin * r0);
        ctx.lineTo(cx + cos * (r0 + len), cy + sin * (r0 + len));
        ctx.stroke();
      }

      const c = R * (0.92 + 0.18 * m);
      ctx.shadowColor = hsl(a, 90, 55);
      ctx.shadowBlur = 34;
      const image = cover();
      if (image) {
        ctx.save();
        ctx.beginPath();
        ctx.arc(cx, cy, c, 0, 2 * Math.PI);
        ctx.fill();
        ctx.clip();
        ctx.shadowBlur = 0;
        ctx.drawImage(image, cx - c, cy - c, 2 * c, 2 * c);
        ctx.restore();
        ctx.shadowColor = hsl(a, 90, 55);
        ctx.shadowBlur = 34;
        ctx.strokeStyle = hsl(a, 90, 50 + 25 * m);
        ctx.lineWidth = Math.max(2, c / 22);
        ctx.beginPath();
        ctx.arc(cx, cy, c, 0, 2 * Math.PI);
        ctx.stroke();
      } else {
        ctx.fillStyle = hsl(a, 90, 30 + 40 * m);
        ctx.beginPath();
        ctx.arc(cx, cy, 0.65 * c, 0, 2 * Math.PI);
        ctx.fill();
      }
      ctx.shadowBlur = 0;
    },
    { unchanged: spectrumUnchanged(levels), inputs: cover },
  );
  return <canvas ref={canvas} class={props.class} />;
}

export function WaveScene(props: { class: string }) {
  let canvas: HTMLCanvasElement | undefined;
  useFrameLoop(
    () => canvas,
    vizSamples,
    () => new Float32Array(0),
    (ctx, samples, w, h) => {
      const color = accentColor("#7c5cff");
      ctx.strokeStyle = color;
      ctx.lineWidth = Math.max(1.5, h / 220);
      ctx.lineJoin = "round";
      ctx.shadowColor = color;
      ctx.shadowBlur = Math.max(4, h / 30);
      traceWave(ctx, samples, 0, w, w, h / 2, 0.9);
      ctx.shadowBlur = 0;
    },
    { idle: (samples) => samples.length < 2, unchanged: sameValues },
  );
  return <canvas ref={canvas} class={props.class} />;
}

/** The scene by name; a change of scene makes a new canvas. */
export function Scene(props: { scene: VizScene; class: string; artUrl?: string }) {
  return (
    <Switch fallback={<BarsScene class={props.class} />}>
      <Match when={props.scene === "radial"}>
        <RadialScene class={props.class} artUrl={props.artUrl} />
      </Match>
      <Match when={props.scene === "wave"}>
        <WaveScene class={props.class} />
      </Match>
    </Switch>
  );
}
