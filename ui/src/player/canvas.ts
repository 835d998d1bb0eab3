/** Keeps the canvas's drawing buffer at its displayed size times the device
 *  pixel ratio, following size changes and changes of the ratio (the window
 *  moved to a screen of another scale). Setting a size clears the picture,
 *  so the size is set only when it differs, and `resized` is called after
 *  each such change for the picture to be drawn again. */
export function fitCanvas(canvas: HTMLCanvasElement, resized: () => void = () => {}): () => void {
  const fit = () => {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width === width && canvas.height === height) return false;
    canvas.width = width;
    canvas.height = height;
    return true;
  };
  const refit = () => {
    if (fit()) resized();
  };
  fit();
  const stops = [onPixelRatioChange(refit)];
  if (typeof ResizeObserver !== "undefined") {
    const observer = new ResizeObserver(refit);
    observer.observe(canvas);
    stops.push(() => observer.disconnect());
  }
  return () => stops.forEach((stop) => stop());
}

/** Calls `changed` after each change of the device pixel ratio. A media
 *  query matches one ratio only, so it is asked afresh for the new ratio
 *  after every change. */
function onPixelRatioChange(changed: () => void): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  let query: MediaQueryList | undefined;
  const arm = () => {
    query?.removeEventListener("change", onChange);
    query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener("change", onChange);
  };
  function onChange(): void {
    arm();
    changed();
  }
  arm();
  return () => query?.removeEventListener("change", onChange);
}

// The accent as last read from the computed style. The settings set it on
// the root element, so it is read again only after the root's attributes
// change: a computed-style read inside an animation frame costs tens of
// microseconds, every frame of every canvas.
let accentRead = "";
let accentWatch: MutationObserver | undefined;

/** Calls `changed` after each change of the root element's attributes, where
 *  the settings set the accent, once the accent will be read afresh. */
export function watchAccent(changed: () => void): () => void {
  if (typeof MutationObserver === "undefined") return () => {};
  const observer = new MutationObserver(() => {
    accentRead = "";
    changed();
  });
  observer.observe(document.documentElement, { attributes: true });
  return () => observer.disconnect();
}

/** The accent colour as the stylesheet currently has it. */
export function accentColor(fallback: string): string {
  if (!accentRead) {
    accentRead = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim();
    if (!accentWatch && typeof MutationObserver !== "undefined") {
      accentWatch = new MutationObserver(() => {
        accentRead = "";
      });
      accentWatch.observe(document.documentElement, { attributes: true });
    }
  }
  return accentRead || fallback;
}

/** Hue of a "#rrggbb" colour in degrees; a grey (and anything unreadable)
 *  gives 348, the hue of the default accent. */
export function hueOf(color: string): number {
  const m = /^#?([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return 348;
  const n = Number.parseInt(m[1], 16);
  const r = ((n >> 16) & 255) / 255;
  const g = ((n >> 8) & 255) / 255;
  const b = (n & 255) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  if (d === 0) return 348;
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return h >= 360 ? h - 360 : h;
}

export const accentHue = () => hueOf(accentColor("#dc143c"));

/** Waveform path from x0 to x1 over the whole width; fewer than two samples
 *  give a flat line at `mid`. */
export function traceWave(
  ctx: CanvasRenderingContext2D,
  samples: Float32Array,
  x0: number,
  x1: number,
  w: number,
  mid: number,
  scale: number,
): void {
  ctx.beginPath();
  if (samples.length < 2) {
    ctx.moveTo(x0, mid);
    ctx.lineTo(x1, mid);
  } else {
    const step = samples.length / w;
    let first = true;
    for (let c = Math.floor(x0); c < x1; c++) {
      const s = samples[Math.floor(c * step)] ?? 0;
      const y = mid - s * mid * scale;
      if (first) ctx.moveTo(c, y);
      else ctx.lineTo(c, y);
      first = false;
    }
  }
  ctx.stroke();
}
