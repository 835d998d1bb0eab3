// Pure operations on a play queue: a list of songs and the place of the song
// it stands at. A song may stand in a list more than once, so places are
// positions, never searches.

import type { Song } from "../../api/types";

export const UPCOMING_LIMIT = 50;
export const SESSION_WINDOW = 1000;
export const SESSION_LEAD = 200;

export type RepeatMode = "off" | "all" | "one";

/** A list and the position of its current song (-1 for none). */
export interface Listing {
  songs: Song[];
  index: number;
}

/** The ids the engine should play after the song at `index`. */
export function upcomingIds(queue: readonly Song[], index: number, repeat: RepeatMode): string[] {
  const here = queue[index];
  if (repeat === "one") return here ? new Array<string>(UPCOMING_LIMIT).fill(here.id) : [];
  const ids = queue.slice(index + 1, index + 1 + UPCOMING_LIMIT).map((s) => s.id);
  if (repeat === "all" && queue.length > 0) {
    if (queue.length === 1) {
      if (ids.length === 0) ids.push(queue[0].id);
    } else {
      for (let i = 0; ids.length < UPCOMING_LIMIT; i = (i + 1) % queue.length) ids.push(queue[i].id);
    }
  }
  return ids;
}

/** The part of the queue that is saved: at most SESSION_WINDOW songs, keeping
 *  SESSION_LEAD before the current one where the queue allows. */
export function sessionWindow(length: number, index: number): { start: number; end: number } {
  const start = Math.max(0, Math.min(index - SESSION_LEAD, length - SESSION_WINDOW));
  return { start, end: Math.min(length, start + SESSION_WINDOW) };
}

/** Where the engine goes by itself when the song at `index` is over. */
export function autoNextIndex({ songs, index }: Listing, repeat: RepeatMode): number {
  if (songs.length === 0) return -1;
  if (repeat === "one") return index;
  if (index + 1 < songs.length) return index + 1;
  return repeat === "all" ? 0 : -1;
}

/** Where Next goes: on, and round to the start unless repeat is off. */
export function manualNextIndex({ songs, index }: Listing, repeat: RepeatMode): number {
  if (songs.length === 0) return -1;
  if (index + 1 < songs.length) return index + 1;
  return repeat !== "off" ? 0 : -1;
}

/** `songs` put right after the current song. */
export function withNext({ songs, index }: Listing, added: readonly Song[]): Listing {
  const list = songs.slice();
  list.splice(index + 1, 0, ...added);
  return { songs: list, index };
}

/** `songs` put at the end. */
export function withLast({ songs, index }: Listing, added: readonly Song[]): Listing {
  return { songs: [...songs, ...added], index };
}

/** The song at `from` moved to `to`; the current song keeps its place in
 *  the order, wherever that now is. */
export function withMove({ songs, index }: Listing, from: number, to: number): Listing {
  const list = songs.slice();
  const [moved] = list.splice(from, 1);
  if (!moved) return { songs, index };
  list.splice(to, 0, moved);
  let next = index;
  if (index === -1) next = -1;
  else if (from === index) next = to;
  else if (from < index && to >= index) next = index - 1;
  else if (from > index && to <= index) next = index + 1;
  return { songs: list, index: next };
}
