import { updateCheck, updateDownload } from "../api/client";
import type { UpdateInfo } from "../api/types";

interface Run {
  track: string;
  /** The release this run found, once it is being downloaded. */
  found?: UpdateInfo;
  /** Callers that want to hear of the release before its download. */
  listeners: ((info: UpdateInfo) => void)[];
  done: Promise<UpdateInfo | null>;
}

let running: Run | undefined;

function hear(run: Run, onFound?: (info: UpdateInfo) => void): void {
  if (!onFound) return;
  if (run.found) onFound(run.found);
  else run.listeners.push(onFound);
}

/** Checks the track for a newer release and downloads it when there is one;
 *  resolves with the staged release, or null when there is none. A caller
 *  asking for the track of the check that runs (the background one or one
 *  started by hand) joins it; one asking for another track starts its own
 *  check once that one has ended, so a check and a download never overlap
 *  and the track asked for is the one checked. `onFound` hears of the
 *  release before its download starts, or at once when it is downloading. */
export function checkAndDownload(
  track: string,
  onFound?: (info: UpdateInfo) => void,
): Promise<UpdateInfo | null> {
  if (running?.track === track) {
    hear(running, onFound);
    return running.done;
  }
  const before = running?.done.catch(() => null);
  const run: Run = { track, listeners: [], done: Promise.resolve(null) };
  hear(run, onFound);
  run.done = (async () => {
    try {
      await before;
      const info = await updateCheck(track);
      if (!info) return null;
      run.found = info;
      for (const listener of run.listeners) listener(info);
      await updateDownload();
      return info;
    } finally {
      if (running === run) running = undefined;
    }
  })();
  running = run;
  return run.done;
}
