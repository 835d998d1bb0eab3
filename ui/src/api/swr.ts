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

export function swrCache<T>(key: () => string, request: () => Promise<T>): Accessor<T | undefined> {
  const [data, setData] = createSignal<T | undefined>(undefined);
  let latest = 0;
  const account = useAccount();

  createComputed(
    on([account, key], ([a, k]) => {
      const run = ++latest;
      const storageKey = copyKey(a, k);
      // the stored copy only fills the gap until the reply: read after it
      // has arrived, it would put an older list back on screen
      let answered = false;
      setData(undefined);

      void readCopy<T>(storageKey).then((stored) => {
        if (run === latest && !answered && stored !== undefined) setData(() => stored);
      });

      let pending: Promise<T>;
      try {
        pending = untrack(request);
      } catch {
        return;
      }
      pending.then(
        (result) => {
          if (run !== latest) return;
          answered = true;
          setData(() => result);
          void writeCopy(storageKey, result);
        },
        () => {
          // the stored copy stays on screen
        },
      );
    }),
  );

  return data;
}
