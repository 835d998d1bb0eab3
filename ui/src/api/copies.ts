// Where the library views keep their stored copies of server replies: a
// store of their own in IndexedDB, outside local storage's small quota, so a
// copy of a 100,000-song library can never crowd out the session, the
// settings or the login.

import { clear, createStore, delMany, get, getMany, promisifyRequest, set, type UseStore } from "idb-keyval";
import { removeStoredWithPrefix } from "../lib/storage";

const DB_NAME = "vantorin-responses";
const STORE_NAME = "copies";

// Opening is lazy (on the first read or write), so a page without IndexedDB
// only loses its stored copies.
const copies: UseStore | undefined =
  typeof indexedDB === "undefined" ? undefined : createStore(DB_NAME, STORE_NAME);

/** Songs (or other items) per part of a long list's copy. Storing copies the
 *  value on the script thread at once: a 100,000-song library in one piece
 *  held it for most of a second, a part of 2,000 songs for up to a tenth
 *  of one on a busy machine, a part of this size for a frame's share. */
export const COPY_PART_LEN = 500;

/** What stands under the key of a list stored in parts: the parts' keys, in
 *  order. */
interface PartedCopy {
  vantorinCopyParts: string[];
}

const isParted = (v: unknown): v is PartedCopy =>
  typeof v === "object" && v !== null && Array.isArray((v as Partial<PartedCopy>).vantorinCopyParts);

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A part's key: the key of its list, a NUL (which no list key holds), the
 *  stamp of its write and the part's number. */
const PART_MARK = "\u0000";
const isPartKey = (key: IDBValidKey): key is string => typeof key === "string" && key.includes(PART_MARK);
const listKeyOfPart = (part: string) => part.slice(0, part.lastIndexOf(PART_MARK));

/** Parts written by this page that no list refers to yet. */
const partsInFlight = new Set<string>();

/** The stored copy under `key`, or undefined when there is none or the store
 *  cannot be read. */
export async function readCopy<T>(key: string): Promise<T | undefined> {
  if (!copies) return undefined;
  // a copy this page is still writing is what a reader must see, not the
  // one it replaces (a view reopened at once after an edit)
  await writing.get(key);
  try {
    const value = await get<unknown>(key, copies);
    if (!isParted(value)) return (value as T) ?? undefined;
    const parts = await getMany<unknown[] | undefined>(value.vantorinCopyParts, copies);
    // a part gone missing leaves no copy rather than a list with a hole
    if (!parts.every(Array.isArray)) return undefined;
    return ([] as unknown[]).concat(...(parts as unknown[][])) as T;
  } catch {
    return undefined;
  }
}

/** Puts `value` under `key` (removes the key for undefined) and drops the
 *  parts of the copy that stood there, in one transaction: a reader sees the
 *  old copy or the new one, never a mixture. */
function replace(store: UseStore, key: string, value: unknown): Promise<void> {
  return store("readwrite", (s) => {
    const before = s.get(key);
    before.onsuccess = () => {
      if (value === undefined) s.delete(key);
      else s.put(value, key);
      if (isParted(before.result)) for (const name of before.result.vantorinCopyParts) s.delete(name);
    };
    return promisifyRequest(s.transaction);
  });
}

/** Stores a long list part after part, each in a task of its own so that
 *  frames are drawn between them, and answers what then stands under the
 *  list's key. A failure drops the parts written so far. */
async function writeParts(store: UseStore, key: string, list: readonly unknown[]): Promise<PartedCopy> {
  const stamp = `${key}${PART_MARK}${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
  const names: string[] = [];
  try {
    for (let at = 0; at < list.length; at += COPY_PART_LEN) {
      const name = `${stamp}:${names.length}`;
      names.push(name);
      partsInFlight.add(name);
      await set(name, list.slice(at, at + COPY_PART_LEN), store);
      await nextTask();
    }
  } catch (err) {
    await dropParts(store, names);
    throw err;
  }
  return { vantorinCopyParts: names };
}

async function dropParts(store: UseStore, names: readonly string[]): Promise<void> {
  await delMany([...names], store).catch(() => {});
  settled(names);
}

function settled(names: readonly string[]): void {
  for (const name of names) partsInFlight.delete(name);
}

/** A playlist's copy as earlier versions keyed it, one per visit and edit
 *  count (`playlist:<id>:<n>`): nothing reads those any more. */
const isOutdatedPlaylistKey = (key: IDBValidKey): key is string =>
  typeof key === "string" && !key.includes(PART_MARK) && /(?:^|[: ])playlist:[^: ]+:\d+$/.test(key);

/** Removes every part that no stored list refers to: the parts of a write
 *  that a closed window or a reload of the page cut short, or whose clean-up
 *  failed; and the playlist copies of earlier versions with their parts. The
 *  parts this page is writing are kept. Answers how many entries went. */
export async function dropDeadCopies(): Promise<number> {
  const store = copies;
  if (!store) return 0;
  try {
    return await store("readwrite", (s) => {
      let dropped = 0;
      const parts: string[] = [];
      const scan = s.openKeyCursor();
      scan.onsuccess = () => {
        const cursor = scan.result;
        if (cursor) {
          if (isPartKey(cursor.primaryKey)) parts.push(cursor.primaryKey);
          else if (isOutdatedPlaylistKey(cursor.primaryKey)) {
            // deleted before its parts' list is read below, so they go too
            s.delete(cursor.primaryKey);
            dropped++;
          }
          cursor.continue();
          return;
        }
        // the lists the parts belong to, each read once
        const owners = new Map<string, string[]>();
        for (const part of parts) owners.set(listKeyOfPart(part), [...(owners.get(listKeyOfPart(part)) ?? []), part]);
        for (const [owner, ownParts] of owners) {
          const head = s.get(owner);
          head.onsuccess = () => {
            const kept = new Set(isParted(head.result) ? head.result.vantorinCopyParts : []);
            for (const part of ownParts) {
              if (kept.has(part) || partsInFlight.has(part)) continue;
              s.delete(part);
              dropped++;
            }
          };
        }
      };
      return promisifyRequest(s.transaction).then(() => dropped);
    });
  } catch {
    return 0;
  }
}

// The last write asked for under each key. A long copy is written over
// several tasks, so a later, shorter one would otherwise land first and then
// be overwritten by the older list.
const writing = new Map<string, Promise<boolean>>();

/** Stores `value` under `key` and answers whether it was stored; writes of
 *  one key land in the order they were asked for. A copy that cannot be
 *  stored (no store, disk quota) is removed instead, so a stale copy never
 *  outlives a fresh reply. */
export function writeCopy(key: string, value: unknown): Promise<boolean> {
  const store = copies;
  if (!store) return Promise.resolve(false);
  const done = (writing.get(key) ?? Promise.resolve(true)).then(() => storeCopy(store, key, value));
  writing.set(key, done);
  void done.then(() => {
    if (writing.get(key) === done) writing.delete(key);
  });
  return done;
}

async function storeCopy(store: UseStore, key: string, value: unknown): Promise<boolean> {
  let stored: unknown = value;
  try {
    if (Array.isArray(value) && value.length > COPY_PART_LEN) stored = await writeParts(store, key, value);
    await replace(store, key, stored);
    if (isParted(stored)) settled(stored.vantorinCopyParts);
    return true;
  } catch {
    // parts that the swap did not put in place belong to no list
    if (isParted(stored)) await dropParts(store, stored.vantorinCopyParts);
    await replace(store, key, undefined).catch(() => {});
    return false;
  }
}

export async function clearCopies(): Promise<void> {
  if (copies) await clear(copies).catch(() => {});
}

/** Earlier versions kept their copies in local storage under `prefix`, where
 *  a large library filled the quota and the session could no longer be
 *  saved. Dropping them frees that room; the views fetch afresh. */
export function dropLegacyCopies(prefix: string): number {
  return removeStoredWithPrefix(prefix);
}
