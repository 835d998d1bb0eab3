import { createSignal } from "solid-js";
import type { Song } from "../api/types";

/** Multi-row selection of a song list: ctrl/cmd-click toggles a row, shift-click
 *  selects a range from the anchor, a plain click runs the row's action.
 *
 *  Given the list, rows are told apart by song id, so a selection stays on
 *  its songs when the list is replaced by a fresher one or sorted again;
 *  without it, by position. */
export function useSelection(list?: () => readonly Song[]) {
  const [selected, setSelected] = createSignal<ReadonlySet<string>>(new Set());
  let anchor: string | undefined;

  const keyAt = (index: number): string | undefined => (list ? list()[index]?.id : String(index));

  /** Where the row of `key` stands now; -1 when it is gone. */
  function positionOf(key: string): number {
    if (!list) return Number(key);
    return list().findIndex((song) => song.id === key);
  }

  function clear(): void {
    setSelected(new Set<string>());
  }

  function handleClick(e: MouseEvent, index: number, action: () => void): void {
    const key = keyAt(index);
    if (key === undefined) return;
    if (e.ctrlKey || e.metaKey) {
      const next = new Set(selected());
      if (next.has(key)) next.delete(key);
      else next.add(key);
      anchor = key;
      setSelected(next);
      return;
    }
    if (e.shiftKey) {
      const from = anchor === undefined ? 0 : positionOf(anchor);
      const start = from === -1 ? index : from;
      const next = new Set<string>();
      for (let i = Math.min(start, index); i <= Math.max(start, index); i++) {
        const k = keyAt(i);
        if (k !== undefined) next.add(k);
      }
      setSelected(next);
      return;
    }
    anchor = key;
    clear();
    action();
  }

  /** The positions of the selected rows in the list as it is now, in order. */
  function positions(): number[] {
    const sel = selected();
    if (!list) return [...sel].map(Number).sort((a, b) => a - b);
    const out: number[] = [];
    list().forEach((song, i) => {
      if (sel.has(song.id)) out.push(i);
    });
    return out;
  }

  function handleContext(
    e: MouseEvent,
    index: number,
    single: () => void,
    bulk: (positions: number[]) => void,
  ): void {
    const sel = selected();
    const key = keyAt(index);
    if (sel.size > 1 && key !== undefined && sel.has(key)) {
      bulk(positions());
      return;
    }
    anchor = key;
    clear();
    single();
  }

  /** Whether the row at a position is selected. With nothing selected the
   *  answer does not depend on the list, so rows are not asked again while
   *  it grows. */
  const isSelected = (index: number): boolean => {
    const sel = selected();
    if (sel.size === 0) return false;
    const key = keyAt(index);
    return key !== undefined && sel.has(key);
  };

  return { selected, isSelected, clear, handleClick, handleContext };
}

export type Selection = ReturnType<typeof useSelection>;
