import type { VantorinBridge } from "../src/api/bridge";

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>) => unknown;

/** A stand-in for the native bridge that records every call and answers from
 *  a table; an unknown command resolves with null. A reply that throws turns
 *  into a rejection carrying the thrown value, as the native side rejects
 *  with its error text. */
export function installFakeBridge(replies: Record<string, Reply> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<string, ((payload: unknown) => void)[]>();
  const window_: string[] = [];
  const table: Record<string, Reply> = { ...replies };

  const bridge: VantorinBridge = {
    invoke(command, args = {}) {
      // a JSON round trip, as the real bridge serialises the arguments
      const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push({ command, args: sent });
      const f = table[command];
      if (!f) return Promise.resolve(null);
      try {
        return Promise.resolve(f(sent));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return Promise.resolve(() => {
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      });
    },
    convertFileSrc(path, scheme) {
      return `${scheme}://localhost/${encodeURIComponent(path)}`;
    },
    setTitle(title) {
      window_.push(`title:${title}`);
    },
    minimize() {
      window_.push("minimize");
    },
    toggleMaximize() {
      window_.push("toggleMaximize");
    },
    close() {
      window_.push("close");
    },
    startDragging() {
      window_.push("startDragging");
    },
    getVersion: () => Promise.resolve("0.3.5"),
    openUrl(url) {
      window_.push(`open:${url}`);
    },
  };
  window.__VANTORIN__ = bridge;

  return {
    calls,
    window: window_,
    reply(command: string, f: Reply) {
      table[command] = f;
    },
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    commands: () => calls.map((c) => c.command),
    argsOf: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args),
  };
}

export type FakeBridge = ReturnType<typeof installFakeBridge>;

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}

/** Lets IndexedDB requests (which complete on timers) and their promise
 *  callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) {
    await new Promise((r) => setTimeout(r, 0));
    await flush();
  }
}
