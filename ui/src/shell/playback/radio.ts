// Similar songs appended when the queue runs out.

import * as api from "../../api/client";
import type { Song } from "../../api/types";

export const RADIO_LEAD_SECS = 10;
export const RADIO_COUNT = 20;

/** `songs()` is the list to extend, `append` adds to it; `fetch` answers
 *  whether any song was added. Each last song is asked for once. */
export function createRadio(songs: () => Song[], append: (added: Song[]) => void) {
  let lastSeed = "";
  return async function fetchRadio(): Promise<boolean> {
    const list = songs();
    const seed = list[list.length - 1];
    if (!seed || seed.id === lastSeed) return false;
    lastSeed = seed.id;
    const known = new Set(list.map((s) => s.id));
    let similar: Song[];
    try {
      similar = await api.ndGetSimilar(seed.id, RADIO_COUNT);
    } catch {
      return false;
    }
    const fresh = similar.filter((s) => !known.has(s.id));
    if (fresh.length === 0) return false;
    append(fresh);
    return true;
  };
}
