import { createEffect, onCleanup, type Accessor } from "solid-js";
import { collectGarbage } from "../api/client";

/** How often the page asks for an early collection while it animates. */
export const GARBAGE_ASK_MS = 1000;

/** While `active` holds (a song plays), the visualisers draw every frame and
 *  leave garbage whose native part the script engine does not count, so its
 *  next collection comes late when a large library is in memory. The page
 *  asks every second; the shell acts only when the process has grown. */
export function askForCollectionWhile(active: Accessor<boolean>): void {
  createEffect(() => {
    if (!active()) return;
    const timer = setInterval(collectGarbage, GARBAGE_ASK_MS);
    onCleanup(() => clearInterval(timer));
  });
}
