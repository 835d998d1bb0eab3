// The tracks view's orders. Keys are computed once per song and order (the
// lower-cased text would otherwise be made again in every comparison), and a
// list that only grew is merged with its sorted new tail instead of sorted
// again.

import type { Song } from "../api/types";

export type SortKey = "default" | "title" | "artist" | "album" | "plays" | "recent" | "duration";

export const SORTS: { key: SortKey; label: string }[] = [
  { key: "default", label: "Default" },
  { key: "title", label: "Title" },
  { key: "artist", label: "Artist" },
  { key: "album", label: "Album" },
  { key: "plays", label: "Most played" },
  { key: "recent", label: "Recently added" },
  { key: "duration", label: "Duration" },
];

type Key = string | number;

const text = (v: string | null | undefined) => (v ?? "").toLowerCase();

const ORDERS: Record<Exclude<SortKey, "default">, { key: (s: Song) => Key; descending: boolean }> = {
  title: { key: (s) => text(s.title), descending: false },
  artist: { key: (s) => text(s.artist), descending: false },
  album: { key: (s) => text(s.album), descending: false },
  plays: { key: (s) => s.playCount ?? 0, descending: true },
  recent: { key: (s) => s.created ?? "", descending: true },
  duration: { key: (s) => s.duration ?? 0, descending: false },
};

interface Entry {
  key: Key;
  song: Song;
}

/** Sign of the order between two keys; text compares by code units. */
function comparer(descending: boolean): (a: Entry, b: Entry) => number {
  return descending
    ? (a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : 0)
    : (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
}

/** Array.prototype.sort is stable, so equal keys keep their loaded order in
 *  both directions. */
function sortedEntries(songs: readonly Song[], order: Exclude<SortKey, "default">): Entry[] {
  const { key, descending } = ORDERS[order];
  return songs.map((song) => ({ key: key(song), song })).sort(comparer(descending));
}

/** Keeps a sorted view of a list that grows at its end. `view` answers the
 *  list in `order`: the list itself for "default", else a sorted array that
 *  is merged with the sorted new songs when `list` is the same array as
 *  before and only grew, and sorted afresh otherwise. Songs of equal keys
 *  keep their loaded order, the earlier-loaded first. */
export function createSortedView() {
  let source: readonly Song[] | undefined;
  let order: SortKey = "default";
  let seen = 0;
  let entries: Entry[] = [];
  let songs: Song[] = [];

  return function view(list: readonly Song[], wanted: SortKey): readonly Song[] {
    if (wanted === "default") {
      source = undefined;
      return list;
    }
    if (list === source && wanted === order && list.length >= seen) {
      if (list.length === seen) return songs;
      const tail = sortedEntries(list.slice(seen), wanted);
      entries = merge(entries, tail, comparer(ORDERS[wanted].descending));
    } else {
      entries = sortedEntries(list, wanted);
    }
    source = list;
    order = wanted;
    seen = list.length;
    songs = entries.map((e) => e.song);
    return songs;
  };
}

function merge(head: Entry[], tail: Entry[], cmp: (a: Entry, b: Entry) => number): Entry[] {
  const out: Entry[] = new Array(head.length + tail.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < head.length && j < tail.length) out[k++] = cmp(tail[j], head[i]) < 0 ? tail[j++] : head[i++];
  while (i < head.length) out[k++] = head[i++];
  while (j < tail.length) out[k++] = tail[j++];
  return out;
}
