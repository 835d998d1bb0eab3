// Where the library views keep their stored copies of server replies: a
// store of their own in IndexedDB, outside local storage's small quota, so a
// copy of a 100,000-song library can never crowd out the session, the
// settings or the login.

import { clear, createStore, del, get, set, type UseStore } from "idb-keyval";
import { removeStoredWithPrefix } from "../lib/storage";

const DB_NAME = "vantorin-responses";
const STORE_NAME = "copies";

// Opening is lazy (on the first read or write), so a page without IndexedDB
// only loses its stored copies.
const copies: UseStore | undefined =
  typeof indexedDB === "undefined" ? undefined : createStore(DB_NAME, STORE_NAME);

/** The stored copy under `key`, or undefined when there is none or the store
 *  cannot be read. */
export async function readCopy<T>(key: string): Promise<T | undefined> {
  if (!copies) return undefined;
  try {
    return (await get<T>(key, copies)) ?? undefined;
  } catch {
    return undefined;
  }
}

/** Stores `value` under `key` and answers whether it was stored. A copy
 *  that cannot be stored (no store, disk quota) is removed instead, so a
 *  stale copy never outlives a fresh reply. */
export async function writeCopy(key: string, value: unknown): Promise<boolean> {
  if (!copies) return false;
  try {
    await set(key, value, copies);
    return true;
  } catch {
    await del(key, copies).catch(() => {});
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
