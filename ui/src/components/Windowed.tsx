// Windowed rendering of long lists and grids: only the rows in view, plus a
// margin, exist in the DOM. Two spacers stand in for the rows above and below,
// so the scroll height stays the whole list's and the container keeps its own
// layout (flex column, grid, ordered list) and classes. Rows have one height,
// as the stylesheet draws them; it is measured from the first rendered row.
// A row that scrolls out is not thrown away but shows the next row that
// scrolls in: a long scroll then changes the texts of a few rows instead of
// building and dropping thousands of them.

import {
  createEffect,
  createMemo,
  createSignal,
  For,
  on,
  onCleanup,
  onMount,
  untrack,
  type Accessor,
  type JSX,
  type Setter,
} from "solid-js";
import { Dynamic } from "solid-js/web";

/** Rows rendered beyond each edge of the view. */
export const OVERSCAN_ROWS = 8;

export interface WindowRange {
  start: number;
  end: number;
}

/** The rows [start, end) of a list of `rows` rows, `pitch` px apart, whose
 *  top lies `listTop` px below the view's top and which shows `viewHeight`
 *  px, widened by `overscan` rows on both sides. */
export function visibleRows(
  rows: number,
  pitch: number,
  listTop: number,
  viewHeight: number,
  overscan = OVERSCAN_ROWS,
): WindowRange {
  const clamp = (v: number) => Math.min(rows, Math.max(0, v));
  const start = clamp(Math.floor(-listTop / pitch) - overscan);
  const end = clamp(Math.ceil((viewHeight - listTop) / pitch) + overscan);
  return { start, end: Math.max(start, end) };
}

/** A rendered row: its element stays while `index` follows the window. */
interface Slot {
  index: Accessor<number>;
  setIndex: Setter<number>;
}

function newSlot(index: number): Slot {
  const [get, set] = createSignal(index);
  return { index: get, setIndex: set };
}

/** The slots that show the indices [from, to): those already showing one of
 *  them keep it, the others take over, in order, the indices that came into
 *  view, so rows keep their order in the DOM and only the recycled ones move.
 *  `held` lists the previous slots by ascending index. `release` hears of each
 *  slot that now shows another row. */
function assignSlots(
  held: readonly Slot[],
  from: number,
  to: number,
  make: (index: number) => Slot,
  release: (slot: Slot, position: number) => void = () => {},
): Slot[] {
  const kept = new Map<number, Slot>();
  const free: Slot[] = [];
  held.forEach((slot, position) => {
    const i = slot.index();
    if (i >= from && i < to) kept.set(i, slot);
    else {
      release(slot, position);
      free.push(slot);
    }
  });
  const next: Slot[] = [];
  let f = 0;
  for (let i = from; i < to; i++) {
    let slot = kept.get(i);
    if (!slot) {
      slot = free[f++];
      if (slot) slot.setIndex(i);
      else slot = make(i);
    }
    next.push(slot);
  }
  return next;
}

function scrollingAncestor(el: HTMLElement | null): HTMLElement | undefined {
  for (let cur = el; cur; cur = cur.parentElement) {
    const overflow = getComputedStyle(cur).overflowY;
    if (overflow === "auto" || overflow === "scroll") return cur;
  }
  return undefined;
}

export function Windowed(props: {
  count: number;
  /** Distance between row tops in px, used until a row has been measured. */
  pitch: number;
  /** Several items per row, laid out by the container's grid. */
  grid?: boolean;
  /** The spacers' element: "li" inside an ordered list. */
  spacer?: "div" | "li";
  /** One row; `index` changes when the row is reused for another. Each row
   *  is one element. */
  children: (index: Accessor<number>) => JSX.Element;
}) {
  const [range, setRange] = createSignal<WindowRange>({ start: 0, end: 0 });
  const [pitch, setPitch] = createSignal(props.pitch);
  const [gap, setGap] = createSignal(0);
  const [columns, setColumns] = createSignal(1);
  let lead: HTMLElement | undefined;
  let trail: HTMLElement | undefined;
  let scroller: HTMLElement | undefined;

  const rows = () => Math.ceil(props.count / columns());

  /** Row height and gap, and the columns of a grid, as laid out. */
  function measure(): void {
    const first = lead?.nextElementSibling as HTMLElement | null;
    if (!first || first === trail || first.offsetHeight <= 0) return;
    let cols = 1;
    let next = first.nextElementSibling as HTMLElement | null;
    while (props.grid && next && next !== trail && next.offsetTop === first.offsetTop) {
      cols++;
      next = next.nextElementSibling as HTMLElement | null;
    }
    const parent = first.parentElement!;
    const rowGap = Number.parseFloat(getComputedStyle(parent).rowGap) || 0;
    const p = next && next !== trail ? next.offsetTop - first.offsetTop : first.offsetHeight + rowGap;
    if (p > 0 && p !== pitch()) setPitch(p);
    if (rowGap !== gap()) setGap(rowGap);
    // a grid whose items all fit in one row tells only a lower bound
    const fullRow = next !== null && next !== trail;
    if (cols !== columns() && (fullRow || cols > columns())) setColumns(cols);
  }

  /** Top of the list on screen: the lead spacer's, or the first row's while
   *  the lead is hidden. */
  function listTop(): number | undefined {
    if (!lead) return undefined;
    if (range().start > 0) return lead.getBoundingClientRect().top;
    const first = lead.nextElementSibling;
    return (first && first !== trail ? first : trail)?.getBoundingClientRect().top;
  }

  function update(): void {
    if (!lead?.isConnected) return;
    measure();
    const top = listTop();
    if (top === undefined) return;
    let viewTop = 0;
    let viewHeight = window.innerHeight;
    if (scroller) {
      viewTop = scroller.getBoundingClientRect().top;
      // an element without layout (no rendering) reports 0: assume a window
      if (scroller.clientHeight > 0) viewHeight = scroller.clientHeight;
    }
    const next = visibleRows(rows(), pitch(), top - viewTop, viewHeight);
    const cur = range();
    if (next.start !== cur.start || next.end !== cur.end) setRange(next);
  }

  onMount(() => {
    scroller = scrollingAncestor(lead?.parentElement ?? null);
    const target: EventTarget = scroller ?? window;
    target.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    let observer: ResizeObserver | undefined;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(() => update());
      if (scroller) observer.observe(scroller);
      if (lead?.parentElement) observer.observe(lead.parentElement);
    }
    onCleanup(() => {
      target.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    });
    update();
  });

  // a new count, or rows measured for the first time, can show other rows
  createEffect(on([() => props.count, range, pitch, columns], () => update(), { defer: true }));

  /** A focused row that is about to show another song loses the focus, as
   *  it did when rows out of view were dropped: a key press must not act on
   *  a row the user never chose. */
  function releaseFocus(_slot: Slot, position: number): void {
    const focused = document.activeElement;
    if (!lead || !focused || focused === document.body) return;
    let row = lead.nextElementSibling;
    for (let k = 0; row && row !== trail && k < position; k++) row = row.nextElementSibling;
    if (row && row !== trail && row.contains(focused)) (focused as HTMLElement).blur();
  }

  let held: Slot[] = [];
  const slots = createMemo(() => {
    const cols = columns();
    const { start, end } = range();
    const from = Math.min(props.count, start * cols);
    const to = Math.min(props.count, end * cols);
    held = untrack(() => assignSlots(held, from, to, newSlot, releaseFocus));
    return held;
  });

  const spacerStyle = (height: number): JSX.CSSProperties => ({
    // a hidden spacer takes no gap of the container's flex or grid layout
    display: height > 0 ? "block" : "none",
    height: `${height}px`,
    // in a flex column of fixed height (the queue) it must not shrink
    "flex-shrink": 0,
    "grid-column": "1 / -1",
    "list-style": "none",
  });

  return (
    <>
      <Dynamic
        component={props.spacer ?? "div"}
        ref={(el: HTMLElement) => (lead = el)}
        aria-hidden="true"
        style={spacerStyle(range().start * pitch() - gap())}
      />
      <For each={slots()}>{(slot) => props.children(slot.index)}</For>
      <Dynamic
        component={props.spacer ?? "div"}
        ref={(el: HTMLElement) => (trail = el)}
        aria-hidden="true"
        style={spacerStyle((rows() - Math.max(range().end, range().start)) * pitch() - gap())}
      />
    </>
  );
}
