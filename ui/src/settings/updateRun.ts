import { updateCheck, updateDownload } from "../api/client";
import type { UpdateInfo } from "../api/types";

let running: Promise<UpdateInfo | null> | undefined;

/** Checks the track for a newer release and downloads it when there is one;
 *  resolves with the staged release, or null when there is none. While a
 *  check runs (the background one or one started by hand) every caller joins
 *  it instead of starting another, so a check and a download never overlap.
 *  `onFound` hears of the release before its download starts, only when this
 *  call started the check. */
export function checkAndDownload(
  track: string,
  onFound?: (info: UpdateInfo) => void,
): Promise<UpdateInfo | null> {
  running ??= (async () => {
    try {
      const info = await updateCheck(track);
      if (!info) return null;
      onFound?.(info);
      await updateDownload();
      return info;
    } finally {
      running = undefined;
    }
  })();
  return running;
}
