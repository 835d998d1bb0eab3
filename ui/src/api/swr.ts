// Stale-while-revalidate cache of library responses: a view shows the copy
// kept in web storage at once and swaps in the server's answer when it comes.

import { createComputed, createSignal, on, untrack, type Accessor } from "solid-js";

export const SWR_PREFIX = "swr:";

export function swrCache<T>(key: () => string, request: () => Promise<T>): Accessor<T | undefined> {
  const [data, setData] = createSignal<T | undefined>(undefined);
  let latest = 0;

  createComputed(
    on(key, (k) => {
      const run = ++latest;
      const storageKey = SWR_PREFIX + k;

      let stored: T | undefined;
      try {
        const text = localStorage.getItem(storageKey);
        stored = text === null ? undefined : (JSON.parse(text) as T);
      } catch {
        stored = undefined;
      }
      setData(() => stored);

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
          try {
            localStorage.setItem(storageKey, JSON.stringify(result));
          } catch {
            // storage full: better no copy than a stale one
            try {
              localStorage.removeItem(storageKey);
            } catch {
              /* nothing more to do */
            }
          }
        },
        () => {
          // the stored copy stays on screen
        },
      );
    }),
  );

  return data;
}
