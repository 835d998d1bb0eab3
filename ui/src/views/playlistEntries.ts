// Where a song stands in a playlist. Entries are removed by position, and the
// list a click was made on may be older than the server's: a position is only
// sent after a fresh list shows which entry stands there now.

import type { PlaylistDetail, Song } from "../api/types";

/** Position of the first entry that is the song, or undefined. */
export function firstIndexOf(entries: readonly Song[] | undefined, songId: string): number | undefined {
  const i = (entries ?? []).findIndex((s) => s.id === songId);
  return i === -1 ? undefined : i;
}

/** Where the entry picked at `position` stands in the fresh list `entries`:
 *  still there when that position holds the same song; else the song's one
 *  position when it is in the list once. Undefined when the song is gone, or
 *  has moved and stands in the list more than once, where nothing tells which
 *  of its entries was picked. */
export function pickedPosition(entries: readonly Song[] | undefined, songId: string, position: number): number | undefined {
  const list = entries ?? [];
  if (list[position]?.id === songId) return position;
  const first = firstIndexOf(list, songId);
  if (first === undefined) return undefined;
  return list.findIndex((s, i) => i > first && s.id === songId) === -1 ? first : undefined;
}

/** The playlist without the entry at `position`. */
export function withoutEntry(playlist: PlaylistDetail, position: number): PlaylistDetail {
  const entries = playlist.entry ?? [];
  const gone = entries[position];
  if (!gone) return playlist;
  const entry = entries.filter((_, i) => i !== position);
  return {
    ...playlist,
    entry,
    songCount: entry.length,
    duration: playlist.duration == null ? playlist.duration : Math.max(0, playlist.duration - (gone.duration ?? 0)),
  };
}

/** The ids of a list's entries, in order. */
export const entryIds = (entries: readonly Song[] | undefined): string[] => (entries ?? []).map((s) => s.id);

const sameIds = (a: readonly string[] | undefined, b: readonly string[] | undefined) =>
  a !== undefined && b !== undefined && a.length === b.length && a.every((id, i) => id === b[i]);

/** An edit this page made to a playlist's entries, as it landed: the list
 *  it was made on, when known, and the entry it took out or the songs it put
 *  at the end. */
export interface EntryEdit {
  before: readonly string[] | undefined;
  removedAt?: number;
  appended?: readonly string[];
}

/** The list an edit left, when the list it was made on is known. */
export function afterEdit(edit: EntryEdit): string[] | undefined {
  if (!edit.before) return undefined;
  const after = edit.before.filter((_, i) => i !== edit.removedAt);
  return [...after, ...(edit.appended ?? [])];
}

/** The entry the user chose: the one at `position` of the list `shown` (its
 *  ids) as it stood on screen, when `seen` edits of this page had landed. */
export interface EntryChoice {
  songId: string;
  shown: readonly string[];
  position: number;
  seen: number;
}

/** Where a chosen entry stands in a fresh list: at a position; taken out by
 *  an earlier edit of this page; no longer in the list; or moved where
 *  nothing tells which of the song's entries was chosen. */
export type Located = { at: number } | { already: true } | { gone: true } | { moved: true };

/** Where `choice` stands in `fresh`. `edits` are this page's latest landed
 *  edits, the first of them numbered `first`. The list the choice was made
 *  on is found among the lists these edits were made on or left: from there
 *  its position follows the edits exactly, so that among equal songs the
 *  very entry chosen is found, and when the fresh list is the one the edits
 *  left, that position is certain. When someone else changed the list
 *  meanwhile, the entry is looked up as `pickedPosition` does. */
export function locateChoice(
  choice: EntryChoice,
  edits: readonly EntryEdit[],
  first: number,
  fresh: readonly Song[] | undefined,
): Located {
  const last = first + edits.length;
  const start = startOf(choice, edits, first);
  let position = choice.position;
  let expected: readonly string[] | undefined;
  if (start === undefined) {
    expected = undefined;
  } else {
    for (const edit of edits.slice(start - first)) {
      if (edit.removedAt === undefined) continue;
      if (edit.removedAt === position) return { already: true };
      if (edit.removedAt < position) position--;
    }
    expected = start === last ? choice.shown : afterEdit(edits[edits.length - 1]);
  }
  const freshIds = entryIds(fresh);
  if (sameIds(expected, freshIds) && freshIds[position] === choice.songId) return { at: position };
  const at = pickedPosition(fresh, choice.songId, position);
  if (at !== undefined) return { at };
  return freshIds.includes(choice.songId) ? { moved: true } : { gone: true };
}

/** The number of the first edit that came after the list the choice was
 *  made on: where the edits landed when it was made, else a later point
 *  (the server had made an edit before it answered it), else an earlier one
 *  (a list on screen from before an edit). Undefined when the list is none
 *  of them and edits landed since the choice. */
function startOf(choice: EntryChoice, edits: readonly EntryEdit[], first: number): number | undefined {
  const last = first + edits.length;
  const matches = (k: number) =>
    (k < last && sameIds(edits[k - first].before, choice.shown)) ||
    (k > first && sameIds(afterEdit(edits[k - first - 1]), choice.shown));
  const seen = Math.min(Math.max(choice.seen, first), last);
  for (let k = seen; k <= last; k++) if (matches(k)) return k;
  for (let k = seen - 1; k >= first; k--) if (matches(k)) return k;
  return choice.seen >= last ? last : undefined;
}
