// The queue saved in web storage, so that the next start restores it paused
// where it stood.

import type { Song } from "../../api/types";
import { dropLegacyCopies } from "../../api/copies";
import { SWR_PREFIX } from "../../api/swr";
import { removeStored, storeText } from "../../lib/storage";
import { sessionWindow, type Listing } from "./queueLists";

export const SESSION_KEY = "vantorin.session";
export const SESSION_SAVE_MS = 5000;
export const SESSION_RETRY_MS = 1000;

export interface SavedSession extends Listing {
  position: number;
  /** The id of the last song submitted as played; absent in older records. */
  submitted?: string;
}

/** `snapshot` gives what to save; nothing is written while it gives none. */
export function createSession(snapshot: () => SavedSession | undefined) {
  let retry: ReturnType<typeof setTimeout> | undefined;

  /** Writes the session; a refused write is retried until one lands, since
   *  losing it loses the queue and the playing song at the next start. */
  function save(): void {
    clearTimeout(retry);
    retry = undefined;
    const now = snapshot();
    if (!now || now.songs.length === 0 || now.index === -1) return;
    const { start, end } = sessionWindow(now.songs.length, now.index);
    const text = JSON.stringify({
      songs: now.songs.slice(start, end),
      index: now.index - start,
      position: now.position,
      submitted: now.submitted,
    });
    if (storeText(SESSION_KEY, text)) return;
    // make room by dropping reply copies an earlier version left there
    if (dropLegacyCopies(SWR_PREFIX) > 0 && storeText(SESSION_KEY, text)) return;
    console.error("session save failed: web storage refused the write; retrying");
    retry = setTimeout(save, SESSION_RETRY_MS);
  }

  return {
    save,
    startSaving(): () => void {
      const timer = setInterval(save, SESSION_SAVE_MS);
      window.addEventListener("beforeunload", save);
      return () => {
        clearInterval(timer);
        clearTimeout(retry);
        window.removeEventListener("beforeunload", save);
      };
    },
    /** The saved session, if there is one with a song at its place; one
     *  that does not parse is removed. */
    read(): SavedSession | undefined {
      const text = localStorage.getItem(SESSION_KEY);
      if (text === null) return undefined;
      let saved: { songs?: unknown; index?: unknown; position?: unknown; submitted?: unknown };
      try {
        saved = JSON.parse(text);
      } catch {
        removeStored(SESSION_KEY);
        return undefined;
      }
      const songs = Array.isArray(saved?.songs) ? (saved.songs as Song[]) : [];
      const index = typeof saved?.index === "number" ? saved.index : -1;
      if (!songs[index]) return undefined;
      return {
        songs,
        index,
        position: typeof saved.position === "number" ? saved.position : 0,
        // a session saved by an earlier version does not say
        submitted: typeof saved.submitted === "string" ? saved.submitted : undefined,
      };
    },
  };
}
