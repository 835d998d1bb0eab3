// The whole library's song list, kept by the shell for the program's life so
// that the tracks view, its stored copy and the play queue share one list:
// with 100,000 songs every extra copy costs the web process about 75 MB, and
// a visit of the tracks view used to add one or two.

import type { Song } from "../api/types";

export interface KnownLibrary {
  songs: Song[];
  /** The stored copy holds this very list. */
  stored: boolean;
}

export interface LibraryList {
  /** The list last loaded for the folder selection `key`, if any. */
  known(key: string): KnownLibrary | undefined;
  /** Keeps `songs` as the list of `key`; the list of any other selection is
   *  let go. */
  keep(key: string, songs: Song[], stored: boolean): void;
  /** Lets the list go (signing out). */
  clear(): void;
}

export function createLibraryList(): LibraryList {
  let held: (KnownLibrary & { key: string }) | undefined;
  return {
    known: (key) => (held?.key === key ? held : undefined),
    keep: (key, songs, stored) => {
      held = { key, songs, stored };
    },
    clear: () => {
      held = undefined;
    },
  };
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(rb, k) && sameValue(ra[k], rb[k]));
}

/** Answers, for a song of a fresh load that lands at position `at`, the
 *  equal song of `known` when there is one, else the fresh song itself: a
 *  reload of an unchanged library then ends with the objects that are on
 *  screen and in the queue already, and the fresh ones are dropped at once. */
export function createSongReuse(known: readonly Song[]): (fresh: Song, at: number) => Song {
  let byId: Map<string, Song> | undefined;
  return (fresh, at) => {
    // a library that did not change answers in the same order
    let candidate: Song | undefined = known[at];
    if (candidate?.id !== fresh.id) {
      byId ??= new Map(known.map((s) => [s.id, s]));
      candidate = byId.get(fresh.id);
    }
    return candidate && sameValue(candidate, fresh) ? candidate : fresh;
  };
}
