import { createEffect, createSelector, createSignal, on, onCleanup } from "solid-js";
import type { Song } from "../api/types";
import { Thumb } from "../components/images";
import { Windowed } from "../components/Windowed";
import { formatDuration } from "../lib/format";
import { storeText } from "../lib/storage";
import { Scene, type VizScene } from "./scenes";

export const QUEUE_WIDTH_KEY = "vantorin.queuewidth";
export const VIZ_HEIGHT_KEY = "vantorin.vizheight";

/** Row pitch before a row is measured: the 36 px cover, 6 px of padding
 *  above and below, and the list's 2 px gap. */
const QUEUE_ROW_PITCH = 50;
/** How far the pointer must move before a press becomes a drag. */
const DRAG_THRESHOLD_PX = 4;
/** Within this distance of the list's top or bottom edge a drag scrolls it. */
const AUTOSCROLL_EDGE_PX = 36;
const AUTOSCROLL_STEP_PX = 14;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A stored size in pixels; missing, unreadable or 0 gives the default. */
export function readSize(key: string, fallback: number, lo: number, hi: number): number {
  const v = Number.parseInt(localStorage.getItem(key) ?? "", 10);
  return clamp(Number.isFinite(v) && v !== 0 ? v : fallback, lo, hi);
}

export function QueuePanel(props: {
  queue: Song[];
  index: number;
  vizScene: VizScene;
  artUrl?: string;
  onJump: (index: number) => void;
  onReorder: (from: number, to: number) => void;
  onContext: (e: MouseEvent, index: number) => void;
  onClose: () => void;
}) {
  const [width, setWidth] = createSignal(readSize(QUEUE_WIDTH_KEY, 300, 220, 600));
  const [vizHeight, setVizHeight] = createSignal(readSize(VIZ_HEIGHT_KEY, 170, 90, 500));
  const [source, setSource] = createSignal<number>();
  const [target, setTarget] = createSignal<number>();
  let panel: HTMLElement | undefined;
  let stopFollowing = () => {};
  onCleanup(() => stopFollowing());

  /** Follows the mouse over the whole window until the button comes up. */
  function follow(e: MouseEvent, move: (e: MouseEvent) => void, done: () => void): void {
    e.preventDefault();
    const up = () => {
      stopFollowing();
      done();
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    stopFollowing = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      stopFollowing = () => {};
    };
  }

  const resizeWidth = (e: MouseEvent) =>
    follow(
      e,
      (m) => setWidth(clamp(window.innerWidth - m.clientX, 220, 600)),
      () => storeText(QUEUE_WIDTH_KEY, String(width())),
    );

  const resizeViz = (e: MouseEvent) =>
    follow(
      e,
      (m) => {
        const r = panel?.getBoundingClientRect();
        if (!r) return;
        setVizHeight(Math.min(Math.max(90, r.bottom - m.clientY), r.height - 120));
      },
      () => storeText(VIZ_HEIGHT_KEY, String(Math.round(vizHeight()))),
    );

  const isCurrent = createSelector(() => props.index);
  const isDropTarget = createSelector(target, (i: number, t: number | undefined) => t === i && source() !== i);
  let list: HTMLDivElement | undefined;
  let stopDragging = () => {};
  // a press that ended as a drag must not also count as a click on its row
  let swallowClick = false;
  onCleanup(() => stopDragging());

  const endDrag = () => {
    stopDragging();
    setSource(undefined);
    setTarget(undefined);
  };

  /** The queue position of the row under a point, or of the row an event's
   *  target lies in. */
  function rowAt(x: number, y: number, fallback: EventTarget | null): number | undefined {
    const hit = typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
    const row = (hit ?? (fallback instanceof Element ? fallback : null))?.closest<HTMLElement>("[data-queue-index]");
    if (!row || !list?.contains(row)) return undefined;
    return Number(row.dataset.queueIndex);
  }

  // Reordering follows the pointer rather than HTML drag and drop: WebKitGTK
  // starts a native drag on real pointer input but never delivers dragover or
  // drop to the page.
  function pressRow(e: PointerEvent, from: number): void {
    if ((e.button ?? 0) !== 0) return;
    swallowClick = false;
    stopDragging();
    const startX = e.clientX ?? 0;
    const startY = e.clientY ?? 0;
    let lastX = startX;
    let lastY = startY;
    let dragging = false;
    let frame = 0;

    const autoscroll = () => {
      frame = 0;
      if (!dragging || !list) return;
      const r = list.getBoundingClientRect();
      const step = lastY < r.top + AUTOSCROLL_EDGE_PX ? -AUTOSCROLL_STEP_PX : lastY > r.bottom - AUTOSCROLL_EDGE_PX ? AUTOSCROLL_STEP_PX : 0;
      if (step === 0) return;
      list.scrollTop += step;
      setTarget(rowAt(lastX, lastY, null));
      frame = requestAnimationFrame(autoscroll);
    };
    const move = (m: PointerEvent) => {
      lastX = m.clientX ?? lastX;
      lastY = m.clientY ?? lastY;
      const over = rowAt(lastX, lastY, m.target);
      if (!dragging) {
        const far = Math.hypot(lastX - startX, lastY - startY) > DRAG_THRESHOLD_PX;
        if (!far && (over === undefined || over === from)) return;
        dragging = true;
        setSource(from);
      }
      m.preventDefault();
      setTarget(over);
      if (!frame && typeof requestAnimationFrame === "function") frame = requestAnimationFrame(autoscroll);
    };
    const up = (u: PointerEvent) => {
      if (dragging) {
        // the click, if one comes, follows in the same input event
        swallowClick = true;
        setTimeout(() => (swallowClick = false), 0);
        const to = rowAt(u.clientX ?? lastX, u.clientY ?? lastY, u.target);
        if (to !== undefined) props.onReorder(from, to);
      }
      endDrag();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", endDrag);
    stopDragging = () => {
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", endDrag);
      stopDragging = () => {};
    };
  }

  // The list follows the current song from the moment it opens until the
  // user scrolls or presses in it: the panel opens as a new queue is played,
  // and that queue's song becomes current only once its play succeeded.
  let following = true;
  const stopFollowingSong = () => (following = false);
  function showCurrent(): void {
    if (!list || !following || props.index < 0 || props.index >= props.queue.length) return;
    const row = list.querySelector<HTMLElement>("[data-queue-index]");
    const pitch = row ? row.offsetHeight + (Number.parseFloat(getComputedStyle(list).rowGap) || 0) : 0;
    const step = pitch > 0 ? pitch : QUEUE_ROW_PITCH;
    list.scrollTop = Math.max(0, props.index * step - (list.clientHeight - step) / 2);
  }
  createEffect(on([() => props.index, () => props.queue], showCurrent));

  return (
    <aside class="queue-panel" ref={panel} style={{ width: `${width()}px` }}>
      <div class="queue-resize" title="Drag to resize" onMouseDown={resizeWidth} />
      <div class="queue-head">
        <span class="queue-title">Queue</span>
        <button class="btn-ghost" title="Hide queue" onClick={() => props.onClose()}>
          ✕
        </button>
      </div>
      <div class="queue-list" ref={list} onWheel={stopFollowingSong} onPointerDown={stopFollowingSong} onKeyDown={stopFollowingSong}>
        <Windowed count={props.queue.length} pitch={QUEUE_ROW_PITCH}>
          {(i) => {
            const song = () => props.queue[i()];
            return (
              <button
                class="queue-row"
                classList={{ "song-row-active": isCurrent(i()), "queue-drop": isDropTarget(i()) }}
                data-queue-index={i()}
                draggable={false}
                onClick={() => {
                  if (swallowClick) swallowClick = false;
                  else props.onJump(i());
                }}
                onContextMenu={(e) => props.onContext(e, i())}
                onPointerDown={(e) => pressRow(e, i())}
                // the cover image would start a native drag, which takes the pointer away
                onDragStart={(e) => e.preventDefault()}
              >
                <Thumb id={song().coverArt} />
                <div class="song-main">
                  <span class="song-title">{song().title}</span>
                  <span class="muted song-sub">{song().artist ?? ""}</span>
                </div>
                <span class="muted">{formatDuration(song().duration)}</span>
              </button>
            );
          }}
        </Windowed>
      </div>
      <div class="queue-viz-divider" title="Drag to resize visualizer" onMouseDown={resizeViz} />
      <div class="queue-viz" style={{ height: `${vizHeight()}px` }}>
        <Scene scene={props.vizScene} class="queue-viz-canvas" artUrl={props.artUrl} />
      </div>
    </aside>
  );
}
