// Stale-while-revalidate cache of library responses: a view shows the stored
// copy of its last reply as soon as it is read and swaps in the server's
// answer when it comes.

import { createComputed, createSignal, on, untrack, type Accessor } from "solid-js";
import { useAccount } from "./account";
import { readCopy, writeCopy } from "./copies";

export const SWR_PREFIX = "swr:";

/** Where the copy of the reply `key` of `account` is stored. Views shown
 *  outside any account (on their own, as in tests) use the bare key. */
export function copyKey(account: string, key: string): string {
  return account === "" ? SWR_PREFIX + key : `${SWR_PREFIX}${account} ${key}`;
}

/** The cache key of a playlist's reply: one per playlist, so that its copy
 *  is always the latest one seen. */
export const playlistKey = (id: string) => `playlist:${id}`;

/** Forgets the stored copy of a reply that a change made here has outdated,
 *  so that no view opened later shows the state from before the change. */
export function forgetCopy(account: string, key: string): void {
  void writeCopy(copyKey(account, key), undefined);
}

/** Stores `value` as the copy of the reply `key` of `account`: a change made
 *  here to what a view no longer shows. */
export function keepCopy(account: string, key: string, value: unknown): void {
  void writeCopy(copyKey(account, key), value);
}

/** The reply on screen, with `edit` for the views that change what they
 *  show on the server. */
export type SwrData<T> = Accessor<T | undefined> & {
  /** Lays a change this page has just made on the server over the reply on
   *  screen and over its stored copy, so that neither shows the state from
   *  before the change while the server is asked again (a view opened later
   *  starts from the stored copy). Replies already on their way predate the
   *  change and are dropped. */
  edit: (change: (current: T) => T) => void;
};

/** `refresh`, when given, asks the server again whenever it changes; the
 *  reply on screen stays there until the new one replaces it. */
export function swrCache<T>(
  key: () => string,
  request: () => Promise<T>,
  refresh?: () => unknown,
): SwrData<T> {
  const [data, setData] = createSignal<T | undefined>(undefined);
  let latest = 0;
  let storageKey = "";
  const account = useAccount();

  function ask(run: number, into: string): void {
    let pending: Promise<T>;
    try {
      pending = untrack(request);
    } catch {
      return;
    }
    pending.then(
      (result) => {
        if (run !== latest) return;
        setData(() => result);
        void writeCopy(into, result);
      },
      () => {
        // the stored copy stays on screen
      },
    );
  }

  createComputed(
    on([account, key], ([a, k]) => {
      const run = ++latest;
      storageKey = copyKey(a, k);
      setData(undefined);

      // the stored copy only fills the gap until the reply: read after it
      // has arrived, it would put an older list back on screen
      void readCopy<T>(storageKey).then((stored) => {
        if (run === latest && untrack(data) === undefined && stored !== undefined) setData(() => stored);
      });
      ask(run, storageKey);
    }),
  );

  if (refresh) createComputed(on(refresh, () => ask(++latest, storageKey), { defer: true }));

  const edit = (change: (current: T) => T) => {
    const current = untrack(data);
    if (current === undefined) return;
    ++latest;
    const changed = change(current);
    setData(() => changed);
    void writeCopy(storageKey, changed);
  };

  return Object.assign(data, { edit });
}
