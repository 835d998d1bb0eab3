// What the user last asked of the round button, kept as one record that
// every path settling a play reads: it is set when the button is pressed,
// before the engine has answered, so that a play taken meanwhile starts the
// way the user asked.

import { createSignal } from "solid-js";

export function createControls() {
  // paused (true) or playing (false) as last asked since the latest play was
  // sent; undefined while nothing was asked
  const [asked, setAsked] = createSignal<boolean>();
  let presses = 0;

  return {
    asked,
    /** The user pressed for `paused`. */
    press(paused: boolean): void {
      presses++;
      setAsked(paused);
    },
    /** A new play starts as that play says, until the user asks otherwise. */
    newPlay(): void {
      setAsked(undefined);
    },
    /** A mark to tell later whether the user pressed since. */
    mark: (): number => presses,
    /** The engine's pause state as a status read at `mark` gave it, unless
     *  the user pressed since, in which case `shown` still holds. */
    pausedNow(engine: boolean, mark: number, shown: boolean): boolean {
      return presses === mark ? engine : shown;
    },
  };
}

export type Controls = ReturnType<typeof createControls>;
