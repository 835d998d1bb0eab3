// Publication of the song the bar names to the desktop's media controls and,
// when the setting is on, to Discord.

import * as api from "../../api/client";
import type { Song } from "../../api/types";

export const PUBLISH_ART_SIZE = 512;

export function createNowPlaying(discordPresence: () => boolean) {
  // One after another, so that a slow cover lookup cannot let an older state
  // overwrite a newer one.
  let publishing: Promise<void> = Promise.resolve();

  async function publish(song: Song | undefined, position: number, paused: boolean): Promise<void> {
    if (!song) {
      api.mediaClear().catch(() => {});
      if (discordPresence()) api.presenceClear().catch(() => {});
      return;
    }
    let art: string | null = null;
    if (song.coverArt) {
      try {
        art = await api.ndCoverUrl(song.coverArt, PUBLISH_ART_SIZE);
      } catch {
        art = null;
      }
    }
    const fields = {
      title: song.title,
      artist: song.artist ?? "",
      album: song.album ?? "",
      artUrl: art,
      durationSecs: song.duration ?? 0,
      positionSecs: position,
    };
    api.mediaUpdate({ ...fields, playing: !paused }).catch(() => {});
    if (discordPresence()) api.presenceUpdate({ ...fields, paused }).catch(() => {});
  }

  return (song: Song | undefined, position: number, paused: boolean): Promise<void> => {
    publishing = publishing.then(() => publish(song, position, paused)).catch(() => {});
    return publishing;
  };
}
