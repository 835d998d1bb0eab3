import { createComputed, createSignal, on, onCleanup, untrack } from "solid-js";

/** Fetches whenever `source` changes. The last value stays while the next
 *  request runs and when it fails; an answer to an older request is dropped. */
export function createLoader<S, T>(
  source: () => S,
  fetch: (s: S) => Promise<T>,
  opts: { clearOnChange?: boolean } = {},
) {
  const [value, setValue] = createSignal<T>();
  const [loading, setLoading] = createSignal(true);
  let run = 0;
  let alive = true;
  onCleanup(() => (alive = false));
  createComputed(
    on(source, (s) => {
      const mine = ++run;
      setLoading(true);
      if (opts.clearOnChange) setValue(undefined);
      untrack(() => fetch(s)).then(
        (v) => {
          if (!alive || mine !== run) return;
          setValue(() => v);
          setLoading(false);
        },
        () => {
          if (alive && mine === run) setLoading(false);
        },
      );
    }),
  );
  return { value, loading };
}
