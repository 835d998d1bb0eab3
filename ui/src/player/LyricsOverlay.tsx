import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { ndGetLyrics } from "../api/client";
import type { Song, StructuredLyrics } from "../api/types";
import { useWindowCover } from "./frameLoop";

/** The block to show: the first synced one with lines, else the first with
 *  lines. */
export function chooseBlock(blocks: readonly StructuredLyrics[]): StructuredLyrics | undefined {
  const withLines = blocks.filter((b) => (b.line ?? []).length > 0);
  return withLines.find((b) => b.synced) ?? withLines[0];
}

/** Index of the line being sung at `positionSecs`; -1 before the first. */
export function activeLine(block: StructuredLyrics | undefined, positionSecs: number): number {
  if (!block || !block.synced) return -1;
  const p = positionSecs * 1000;
  let active = -1;
  for (let i = 0; i < block.line.length; i++) {
    if ((block.line[i].start ?? 0) > p) break;
    active = i;
  }
  return active;
}

export function LyricsOverlay(props: { song: Song; positionSecs: number; onClose: () => void }) {
  let overlay: HTMLDivElement | undefined;
  useWindowCover(() => overlay);
  const [blocks, setBlocks] = createSignal<StructuredLyrics[]>([]);
  const [pending, setPending] = createSignal(false);
  let request = 0;
  let scroller: HTMLDivElement | undefined;

  createEffect(
    on(
      () => props.song,
      (song) => {
        const mine = ++request;
        setPending(true);
        ndGetLyrics(song)
          .then(
            (r) => (Array.isArray(r) ? r : []),
            () => [],
          )
          .then((r) => {
            if (mine !== request) return;
            setBlocks(r);
            setPending(false);
          });
      },
    ),
  );

  const block = createMemo(() => chooseBlock(blocks()));

  // Whether the lines are taller than the area that shows them: the padding
  // around them alone scrolls too, and earns no scroll bar.
  const [overflows, setOverflows] = createSignal(false);
  function measure(): void {
    const first = scroller?.firstElementChild as HTMLElement | null | undefined;
    const last = scroller?.lastElementChild as HTMLElement | null | undefined;
    const lines = first && last ? last.offsetTop + last.offsetHeight - first.offsetTop : 0;
    setOverflows(scroller !== undefined && lines > scroller.clientHeight);
  }
  createEffect(on(block, measure));
  onMount(() => {
    if (typeof ResizeObserver === "undefined") return;
    const resized = new ResizeObserver(measure);
    resized.observe(overlay!);
    onCleanup(() => resized.disconnect());
  });
  const active = createMemo(() => activeLine(block(), props.positionSecs));

  createEffect(
    on([active, () => props.positionSecs], ([i]) => {
      if (i === -1 || !scroller) return;
      const el = scroller.children[i] as HTMLElement | undefined;
      el?.scrollIntoView?.({ behavior: "smooth", block: "center" });
    }),
  );

  return (
    <div ref={overlay} class="viz-overlay lyrics-overlay" onClick={() => props.onClose()}>
      <div class="lyrics-head">
        <span class="player-title">{props.song.title}</span>
        <span class="muted">{props.song.artist ?? ""}</span>
      </div>
      <Show
        when={block()}
        fallback={
          <p class="muted lyrics-none">{pending() ? "Loading lyrics…" : "No lyrics available for this track."}</p>
        }
      >
        {(b) => (
          <div
            class="lyrics-scroll"
            classList={{ "lyrics-overflow": overflows() }}
            ref={scroller}
            onClick={(e) => e.stopPropagation()}
          >
            <For each={b().line}>
              {(line, i) => (
                <p
                  class="lyric-line"
                  classList={{
                    "lyric-active": b().synced && i() === active(),
                    "lyric-passed": b().synced && i() < active(),
                  }}
                >
                  {line.value || "♪"}
                </p>
              )}
            </For>
          </div>
        )}
      </Show>
      <div class="viz-hint muted">click outside the lyrics to close</div>
    </div>
  );
}
