import { createSelector, createSignal } from "solid-js";

/** Multi-row selection of a song list: ctrl/cmd-click toggles a row, shift-click
 *  selects a range from the anchor, a plain click runs the row's action. */
export function useSelection() {
  const [selected, setSelected] = createSignal<ReadonlySet<number>>(new Set());
  let anchor = 0;

  function clear(): void {
    setSelected(new Set<number>());
  }

  function handleClick(e: MouseEvent, index: number, action: () => void): void {
    if (e.ctrlKey || e.metaKey) {
      const next = new Set(selected());
      if (next.has(index)) next.delete(index);
      else next.add(index);
      anchor = index;
      setSelected(next);
      return;
    }
    if (e.shiftKey) {
      const lo = Math.min(anchor, index);
      const hi = Math.max(anchor, index);
      const next = new Set<number>();
      for (let i = lo; i <= hi; i++) next.add(i);
      setSelected(next);
      return;
    }
    anchor = index;
    clear();
    action();
  }

  function handleContext(
    e: MouseEvent,
    index: number,
    single: () => void,
    bulk: (positions: number[]) => void,
  ): void {
    const sel = selected();
    if (sel.size > 1 && sel.has(index)) {
      bulk([...sel].sort((a, b) => a - b));
      return;
    }
    anchor = index;
    clear();
    single();
  }

  /** Whether a position is selected; a change of the selection reaches only
   *  the rows whose answer changed. */
  const isSelected = createSelector(selected, (index: number, set: ReadonlySet<number>) => set.has(index));

  return { selected, isSelected, clear, handleClick, handleContext };
}

export type Selection = ReturnType<typeof useSelection>;
