import { createSignal } from "solid-js";
import { vizSamples } from "../api/client";
import { accentColor, traceWave } from "./canvas";
import { sameValues, useFrameLoop } from "./frameLoop";

const REST_COLOR = "rgba(255,255,255,0.22)";

/** Pointer offset across the element as a fraction, clamped to 0..1. */
export function seekFraction(e: MouseEvent, el: Element): number {
  const r = el.getBoundingClientRect();
  if (r.width <= 0) return 0;
  return Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
}

function drawPlayhead(ctx: CanvasRenderingContext2D, style: string, x: number, h: number): void {
  const mid = h / 2;
  switch (style) {
    case "line":
      ctx.fillRect(x - 1, 0, 2, h);
      break;
    case "slim":
      ctx.fillRect(x - 1, 0.22 * h, 2, 0.56 * h);
      break;
    case "dot":
      ctx.beginPath();
      ctx.arc(x, mid, Math.max(3, 0.09 * h), 0, 2 * Math.PI);
      ctx.fill();
      break;
    case "pacman": {
      const r = Math.max(5, 0.22 * h);
      const m = 0.12 + 0.28 * Math.abs(Math.sin(performance.now() / 130));
      ctx.beginPath();
      ctx.moveTo(x, mid);
      ctx.arc(x, mid, r, m, 2 * Math.PI - m);
      ctx.closePath();
      ctx.fill();
      ctx.fillStyle = "rgba(0,0,0,0.85)";
      ctx.beginPath();
      ctx.arc(x + 0.1 * r, mid - 0.55 * r, Math.max(1.2, 0.14 * r), 0, 2 * Math.PI);
      ctx.fill();
      break;
    }
  }
}

export function WaveSeekBar(props: {
  progress: number;
  enabled: boolean;
  playhead: string;
  onSeek: (fraction: number) => void;
}) {
  let canvas: HTMLCanvasElement | undefined;
  const [dragging, setDragging] = createSignal(false);

  useFrameLoop(
    () => canvas,
    vizSamples,
    () => new Float32Array(0),
    (ctx, samples, w, h) => {
      const x = w * Math.min(1, Math.max(0, props.progress));
      const mid = h / 2;
      const accent = accentColor("#7c5cff");
      ctx.lineWidth = Math.max(1.5, h / 200);
      ctx.lineJoin = "round";

      ctx.strokeStyle = accent;
      ctx.shadowColor = accent;
      ctx.shadowBlur = Math.max(3, h / 8);
      traceWave(ctx, samples, 0, x, w, mid, 0.85);

      ctx.shadowBlur = 0;
      ctx.strokeStyle = REST_COLOR;
      traceWave(ctx, samples, x, w, w, mid, 0.85);

      ctx.fillStyle = accent;
      drawPlayhead(ctx, props.playhead, x, h);
    },
    {
      // Before anything has played there are no samples: the straight line
      // is drawn once and looked at again at the status poll's rate. While
      // the sound stands still (paused) the picture does too, unless the
      // playhead itself moves.
      idle: (samples) => samples.length < 2,
      unchanged: (samples, previous) => props.playhead !== "pacman" && sameValues(samples, previous),
      inputs: () => [props.progress, props.playhead],
    },
  );

  const seek = (e: MouseEvent) => props.onSeek(seekFraction(e, e.currentTarget as Element));

  return (
    <canvas
      ref={canvas}
      class="wave-seek"
      classList={{ "wave-seek-enabled": props.enabled }}
      onMouseDown={(e) => {
        if (!props.enabled) return;
        setDragging(true);
        seek(e);
      }}
      onMouseMove={(e) => {
        if (dragging() && props.enabled) seek(e);
      }}
      onMouseUp={() => setDragging(false)}
      onMouseLeave={() => setDragging(false)}
    />
  );
}
