// Stars songs, and the star of the current song as the bar shows it.

import { createComputed, createSignal, on, type Accessor } from "solid-js";
import * as api from "../../api/client";
import type { Song } from "../../api/types";

export function createStarring(current: Accessor<Song | undefined>, onStarChanged: () => void) {
  const [starred, setStarred] = createSignal(false);
  createComputed(on(current, (song) => setStarred(Boolean(song?.starred))));

  /** Stars `song` (the current one by default) as `value` says, else the
   *  other way from how it stands. */
  async function toggleStar(song?: Song, value?: boolean): Promise<void> {
    const target = song ?? current();
    if (!target) return;
    const want = value ?? !(song ? Boolean(target.starred) : starred());
    try {
      await api.ndSetStarred(target.id, want);
    } catch (err) {
      console.error("star failed", err);
      return;
    }
    const cur = current();
    for (const rec of cur && cur !== target && cur.id === target.id ? [target, cur] : [target]) {
      if (want) rec.starred = new Date().toISOString();
      else delete rec.starred;
    }
    if (cur && cur.id === target.id) setStarred(want);
    onStarChanged();
  }

  return { starred, toggleStar };
}
