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
