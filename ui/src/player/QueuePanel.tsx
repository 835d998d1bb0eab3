import { createSignal, For, onCleanup } from "solid-js";
import type { Song } from "../api/types";
import { Thumb } from "../components/images";
import { formatDuration } from "../lib/format";
import { storeText } from "../lib/storage";
import { Scene, type VizScene } from "./scenes";

export const QUEUE_WIDTH_KEY = "vantorin.queuewidth";
export const VIZ_HEIGHT_KEY = "vantorin.vizheight";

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

  const endDrag = () => {
    setSource(undefined);
    setTarget(undefined);
  };

  return (
    <aside class="queue-panel" ref={panel} style={{ width: `${width()}px` }}>
      <div class="queue-resize" title="Drag to resize" onMouseDown={resizeWidth} />
      <div class="queue-head">
        <span class="queue-title">Queue</span>
        <button class="btn-ghost" title="Hide queue" onClick={() => props.onClose()}>
          ✕
        </button>
      </div>
      <div class="queue-list">
        <For each={props.queue}>
          {(song, i) => (
            <button
              class="queue-row"
              classList={{
                "song-row-active": i() === props.index,
                "queue-drop": target() === i() && source() !== i(),
              }}
              draggable={true}
              onClick={() => props.onJump(i())}
              onContextMenu={(e) => props.onContext(e, i())}
              onDragStart={(e) => {
                setSource(i());
                if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
              }}
              onDragOver={(e) => {
                e.preventDefault();
                setTarget(i());
              }}
              onDragLeave={() => {
                if (target() === i()) setTarget(undefined);
              }}
              onDrop={(e) => {
                e.preventDefault();
                const from = source();
                if (from !== undefined) props.onReorder(from, i());
                endDrag();
              }}
              onDragEnd={endDrag}
            >
              <Thumb id={song.coverArt} />
              <div class="song-main">
                <span class="song-title">{song.title}</span>
                <span class="muted song-sub">{song.artist ?? ""}</span>
              </div>
              <span class="muted">{formatDuration(song.duration)}</span>
            </button>
          )}
        </For>
      </div>
      <div class="queue-viz-divider" title="Drag to resize visualizer" onMouseDown={resizeViz} />
      <div class="queue-viz" style={{ height: `${vizHeight()}px` }}>
        <Scene scene={props.vizScene} class="queue-viz-canvas" artUrl={props.artUrl} />
      </div>
    </aside>
  );
}
