import { createEffect, createSignal, on, onCleanup, onMount } from "solid-js";
import { displayRefreshHz } from "../api/client";
import { fitCanvas, watchAccent } from "./canvas";

/** The full-window overlays now open (the visualiser and lyrics overlays);
 *  a canvas under one of them is not seen, so it runs no frame loop. */
const [covers, setCovers] = createSignal<readonly Element[]>([]);

/** Marks the element as a full-window overlay while the calling component
 *  lives. */
export function useWindowCover(el: () => Element | undefined): void {
  let mine: Element | undefined;
  onMount(() => {
    mine = el();
    if (mine) setCovers((list) => [...list, mine!]);
  });
  onCleanup(() => {
    if (mine) setCovers((list) => list.filter((c) => c !== mine));
  });
}

/** True when an open overlay lies over the canvas: one that does not hold
 *  it and comes after the overlay (if any) that does. */
export function isCovered(canvas: Element, open: readonly Element[] = covers()): boolean {
  const own = open.find((c) => c.contains(canvas));
  return open.some(
    (c) => c !== own && (!own || (own.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0),
  );
}

/** How often a loop that has nothing new to draw looks again: the rate of
 *  the status poll. */
export const SETTLED_POLL_MS = 250;

export interface FrameLoopOptions<T> {
  /** True when drawing `data` would give the same picture as the frame
   *  drawn from `previous`: that frame is not drawn again, and once nothing
   *  has changed for SETTLED_POLL_MS the loop asks for data only at that
   *  rate until it differs. */
  unchanged?: (data: T, previous: T | undefined) => boolean;
  /** True when the data has nothing to animate at all (no samples before
   *  anything has played): the loop settles at once. */
  idle?: (data: T) => boolean;
  /** Reactive inputs of the drawing besides the data (a progress, a style,
   *  a cover); a change draws the picture again, as a change of the canvas's
   *  size or of the accent does. */
  inputs?: () => unknown;
}

/** One frame loop per visible canvas: at an animation frame, at most once
 *  per display refresh whatever the compositing mode, it awaits the data
 *  (one request in flight at most), then draws it. A failed request draws
 *  `fallback`. A canvas that cannot be seen (the window minimised, the
 *  canvas outside the viewport or without size, or under a full-window
 *  overlay) runs no loop until it can be seen again. */
export function useFrameLoop<T>(
  canvas: () => HTMLCanvasElement | undefined,
  fetch: () => Promise<T>,
  fallback: () => T,
  draw: (ctx: CanvasRenderingContext2D, data: T, w: number, h: number) => void,
  options: FrameLoopOptions<T> = {},
): void {
  let running = true;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let inFlight = false;
  let intersecting = true;
  let lastDraw = -Infinity;
  let last: T | undefined;
  let settled = false;
  // When the picture last changed, and whether `inputs` changed since.
  let lastChange = -Infinity;
  let dirty = false;
  let unfit = () => {};
  let unwatch = () => {};
  let unobserve = () => {};
  let el: HTMLCanvasElement | undefined;
  let ctx: CanvasRenderingContext2D | null = null;
  const minInterval = 1000 / displayRefreshHz();

  const visible = () =>
    el !== undefined && !document.hidden && intersecting && !isCovered(el);

  const paint = (data: T) => {
    if (!ctx || !el) return;
    ctx.clearRect(0, 0, el.width, el.height);
    draw(ctx, data, el.width, el.height);
  };

  // Draws the last data again now, or, while new data is on its way or the
  // canvas cannot be seen, with the next frame that can be: a settled loop
  // (paused, nothing played yet) asks for data only at the poll's rate and
  // draws nothing while it stays the same.
  const redraw = () => {
    if (!running) return;
    if (last !== undefined && !inFlight && visible()) {
      paint(last);
      dirty = false;
    } else {
      dirty = true;
    }
  };

  const clearPending = () => {
    if (frame) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
    frame = 0;
    timer = undefined;
  };

  // Arranges the next frame unless one is pending or a request is out.
  const schedule = () => {
    if (!running || inFlight || frame || timer !== undefined || !visible()) return;
    if (settled) {
      timer = setTimeout(() => {
        timer = undefined;
        requestFrame();
      }, SETTLED_POLL_MS);
    } else {
      requestFrame();
    }
  };

  const requestFrame = () => {
    if (!running || !visible()) return;
    frame = requestAnimationFrame((now) => void tick(now));
  };

  const tick = async (now: number) => {
    frame = 0;
    if (!running || !visible()) return;
    // Without compositing, animation frames are not tied to the display's
    // refresh and come far faster: wait out the rest of the interval.
    const wait = lastDraw + minInterval - 1 - now;
    if (!settled && wait > 0) {
      timer = setTimeout(() => {
        timer = undefined;
        requestFrame();
      }, wait);
      return;
    }
    inFlight = true;
    let data: T;
    try {
      data = await fetch();
    } catch {
      data = fallback();
    }
    inFlight = false;
    if (!running) return;
    lastDraw = now;
    const same = last !== undefined && options.unchanged !== undefined && options.unchanged(data, last);
    if (!same || dirty) {
      paint(data);
      dirty = false;
      if (!same) lastChange = now;
    }
    settled = (options.idle !== undefined && options.idle(data)) || (same && now - lastChange >= SETTLED_POLL_MS);
    last = data;
    schedule();
  };

  const wake = () => {
    if (!running) return;
    if (visible()) schedule();
    else clearPending();
  };

  onMount(() => {
    el = canvas();
    if (!el) return;
    unfit = fitCanvas(el, redraw);
    unwatch = watchAccent(redraw);
    ctx = el.getContext("2d");
    if (typeof IntersectionObserver !== "undefined") {
      const observer = new IntersectionObserver((entries) => {
        for (const entry of entries) intersecting = entry.isIntersecting;
        wake();
      });
      observer.observe(el);
      unobserve = () => observer.disconnect();
    }
    document.addEventListener("visibilitychange", wake);
    requestFrame();
  });

  // An overlay opening or closing, and a change of what the drawing shows.
  createEffect(
    on(
      covers,
      () => wake(),
      { defer: true },
    ),
  );
  if (options.inputs) {
    createEffect(
      on(
        options.inputs,
        redraw,
        { defer: true },
      ),
    );
  }

  onCleanup(() => {
    running = false;
    clearPending();
    document.removeEventListener("visibilitychange", wake);
    unobserve();
    unwatch();
    unfit();
  });
}

/** True when two replies hold the same values. */
export function sameValues(a: ArrayLike<number>, b: ArrayLike<number> | undefined): boolean {
  if (!b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
