// The native shell injects `window.__VANTORIN__` before any script runs.
// These typings are the single description of that object; only the command
// client (./client.ts) reaches it.

export type Unlisten = () => void;

export interface VantorinBridge {
  /** Runs a named native command. Resolves with its JSON result (or an
   *  ArrayBuffer for raw-byte replies); rejects with the error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event. The handler receives the envelope
   *  {event, id, payload}. The unlisten function may come back directly or
   *  through a promise. */
  listen(
    event: string,
    handler: (payload: unknown) => void,
  ): Promise<Unlisten> | Unlisten;
  /** Turns a path into an address of a custom URI scheme. */
  convertFileSrc(path: string, scheme: string): string;
  setTitle(title: string): Promise<void> | void;
  minimize(): Promise<void> | void;
  toggleMaximize(): Promise<void> | void;
  close(): Promise<void> | void;
  startDragging(): Promise<void> | void;
  getVersion(): Promise<string>;
  openUrl(url: string): Promise<void> | void;
  /** The display's refresh rate in hertz. */
  displayHz?: number;
}

declare global {
  interface Window {
    __VANTORIN__?: VantorinBridge;
  }
}

export function bridge(): VantorinBridge {
  const b = window.__VANTORIN__;
  if (!b) throw new Error("native bridge unavailable");
  return b;
}
