// Edits of one playlist wait in one line for the whole page: every copy of
// the playlist view and the song menu hand theirs to it. The server removes
// an entry by its position, so a removal may only look its entry up once
// every edit before it has landed; one that read the list while another
// was still on its way would take whatever entry stands there afterwards.

import { ndAddToPlaylist, ndGetPlaylist, ndRemoveFromPlaylist, ndUpdatePlaylist } from "../api/client";
import { forgetCopy, keepCopy, playlistKey } from "../api/swr";
import type { PlaylistDetail, Song } from "../api/types";
import {
  afterEdit,
  entryIds,
  firstIndexOf,
  locateChoice,
  withoutEntry,
  type EntryChoice,
  type EntryEdit,
  type Located,
} from "./playlistEntries";

/** What an open view of a playlist is told when this page has read the
 *  playlist afresh or changed it. */
export interface PlaylistNews {
  /** Lays what the page now knows over the list on screen. */
  edit?: (current: PlaylistDetail) => PlaylistDetail;
  /** The playlist changed on the server: the view asks for it again. */
  changed: boolean;
}

type Watcher = (news: PlaylistNews) => void;

/** How a removal ended; a failed read or removal rejects instead. */
export type RemovalOutcome =
  | { kind: "removed" }
  /** an earlier edit of this page had taken the entry out */
  | { kind: "already" }
  | { kind: "gone" | "moved"; name: string };

interface Line {
  /** Settles when the last edit handed in has ended, landed or not. */
  tail: Promise<unknown>;
  /** The latest edits that landed; `landed` counts them all. */
  edits: EntryEdit[];
  landed: number;
  /** The entries as the server holds them after the last edit, when known. */
  known: readonly string[] | undefined;
  watchers: Set<Watcher>;
}

/** Enough to place a choice made on a list that several edits behind it in
 *  the line have since changed. */
const KEPT_EDITS = 32;

// Per page, like the stored copies: every view of a playlist, open now or
// later, and every menu meet the same line.
const lines = new Map<string, Line>();
let landing = 0;

function lineOf(account: string, playlistId: string): Line {
  const key = JSON.stringify([account, playlistId]);
  let line = lines.get(key);
  if (!line) {
    line = { tail: Promise.resolve(), edits: [], landed: 0, known: undefined, watchers: new Set() };
    lines.set(key, line);
  }
  return line;
}

/** Calls `watcher` with what this page learns of the playlist `playlistId`
 *  until the returned function is called. */
export function watchPlaylist(account: string, playlistId: string, watcher: Watcher): () => void {
  const { watchers } = lineOf(account, playlistId);
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

/** True while an edit that landed is being told: the change of the
 *  playlists' count it brings about is one the views of that playlist have
 *  already followed, and views of other playlists need not. */
export const editLanding = () => landing > 0;

/** Forgets every line, for a page that starts over. */
export function forgetPlaylistEdits(): void {
  lines.clear();
}

function tell(line: Line, news: PlaylistNews): void {
  for (const watcher of [...line.watchers]) watcher(news);
}

function landed(line: Line, news: Omit<PlaylistNews, "changed">, onChanged: () => void): void {
  landing++;
  try {
    tell(line, { ...news, changed: true });
    onChanged();
  } finally {
    landing--;
  }
}

function record(line: Line, edit: EntryEdit): void {
  line.edits.push(edit);
  if (line.edits.length > KEPT_EDITS) line.edits.shift();
  line.landed++;
  line.known = afterEdit(edit);
}

/** The edits of the playlist `playlistId` of `account`. Each one starts once
 *  the one handed in before it has ended (one that fails holds up none);
 *  `onChanged` is called when it has changed the playlist. */
export function playlistEdits(account: string, playlistId: string) {
  const line = lineOf(account, playlistId);
  const key = playlistKey(playlistId);

  function inLine<T>(edit: () => Promise<T>): Promise<T> {
    const run = line.tail.then(edit);
    line.tail = run.catch(() => {});
    return run;
  }

  /** Reads the list afresh and takes out the entry `find` points to in it. */
  async function removal(find: (fresh: PlaylistDetail) => Located, onChanged: () => void): Promise<RemovalOutcome> {
    let fresh: PlaylistDetail;
    try {
      fresh = await ndGetPlaylist(playlistId);
    } catch (err) {
      line.known = undefined;
      throw err;
    }
    const before = entryIds(fresh.entry);
    line.known = before;
    const where = find(fresh);
    if (!("at" in where)) {
      keepCopy(account, key, fresh);
      tell(line, { edit: () => fresh, changed: false });
      return "already" in where ? { kind: "already" } : { kind: "gone" in where ? "gone" : "moved", name: fresh.name };
    }
    try {
      await ndRemoveFromPlaylist(playlistId, where.at);
    } catch (err) {
      line.known = undefined;
      throw err;
    }
    record(line, { before, removedAt: where.at });
    const next = withoutEntry(fresh, where.at);
    keepCopy(account, key, next);
    landed(line, { edit: () => next }, onChanged);
    return { kind: "removed" };
  }

  return {
    /** The entry shown at `position` of `shown`, as the user chose it. */
    choose(shown: readonly Song[], position: number): EntryChoice {
      return { songId: shown[position].id, shown: entryIds(shown), position, seen: line.landed };
    },

    /** Removes the entry chosen, wherever the edits before it and others
     *  have moved it. */
    removeChosen(choice: EntryChoice, onChanged: () => void): Promise<RemovalOutcome> {
      return inLine(() =>
        removal((fresh) => locateChoice(choice, line.edits, line.landed - line.edits.length, fresh.entry), onChanged),
      );
    },

    /** Removes the first entry of the song, as the list stands then. */
    removeSong(songId: string, onChanged: () => void): Promise<RemovalOutcome> {
      return inLine(() =>
        removal((fresh) => {
          const at = firstIndexOf(fresh.entry, songId);
          return at === undefined ? { gone: true } : { at };
        }, onChanged),
      );
    },

    /** Adds the songs at the end, one after another; the first failure ends
     *  the adding (the songs added before it stay) and is passed on. */
    add(songIds: readonly string[], onChanged: () => void): Promise<void> {
      return inLine(async () => {
        let added = 0;
        let failure: { cause: unknown } | undefined;
        for (const songId of songIds) {
          try {
            await ndAddToPlaylist(playlistId, songId);
          } catch (cause) {
            failure = { cause };
            break;
          }
          added++;
        }
        if (added > 0) {
          record(line, { before: line.known, appended: songIds.slice(0, added) });
          // the entries added are not read back: the copy would miss them
          forgetCopy(account, key);
          landed(line, {}, onChanged);
        }
        if (failure) {
          line.known = undefined;
          throw failure.cause;
        }
      });
    },

    rename(name: string, onChanged: () => void): Promise<void> {
      return inLine(async () => {
        await ndUpdatePlaylist(playlistId, name);
        forgetCopy(account, key);
        landed(line, { edit: (pl) => ({ ...pl, name }) }, onChanged);
      });
    },
  };
}
