// The context menus of one song and of several.

import * as api from "../../api/client";
import type { Song } from "../../api/types";

export interface MenuItem {
  label: string;
  action: () => void;
}

/** What the context menu shows: a single song (with its rating) or several. */
export interface MenuRequest {
  x: number;
  y: number;
  items: MenuItem[];
  song?: Song;
  rating?: { current: number; onRate: (rating: number) => void };
  songs?: Song[];
}

export interface MenuActions {
  playQueue(list: Song[], at: number): void;
  queueNext(songs: Song[]): void;
  queueLast(songs: Song[]): void;
  toggleStar(song: Song, value: boolean): void;
  setMenu(menu: MenuRequest | undefined): void;
  showToast(text: string): void;
}

async function copyShareLink(song: Song, showToast: (text: string) => void): Promise<void> {
  try {
    const url = await api.ndCreateShare(song.id);
    await navigator.clipboard.writeText(url);
    showToast("Share link copied");
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    showToast(text.toLowerCase().includes("shar") ? "Sharing is disabled on this Navidrome server" : `Share failed: ${text}`);
  }
}

function rate(song: Song, rating: number): void {
  api.ndSetRating(song.id, rating).catch((err) => console.error("rating failed", err));
  if (rating === 0) delete song.userRating;
  else song.userRating = rating;
}

function stopEvent(e: MouseEvent): void {
  e.preventDefault();
  e.stopPropagation();
}

export function createSongMenus(act: MenuActions) {
  function openSongMenu(e: MouseEvent, list: Song[], at: number, extra: MenuItem[] = []): void {
    stopEvent(e);
    const song = list[at];
    if (!song) return;
    act.setMenu({
      x: e.clientX,
      y: e.clientY,
      song,
      items: [
        { label: "Play", action: () => act.playQueue(list, at) },
        { label: "Play next", action: () => act.queueNext([song]) },
        { label: "Add to queue", action: () => act.queueLast([song]) },
        { label: song.starred ? "Unfavorite" : "Favorite", action: () => act.toggleStar(song, !song.starred) },
        { label: "Copy share link", action: () => void copyShareLink(song, act.showToast) },
        ...extra,
      ],
      rating: { current: song.userRating ?? 0, onRate: (r) => rate(song, r) },
    });
  }

  function openBulkMenu(e: MouseEvent, songs: Song[]): void {
    stopEvent(e);
    act.setMenu({
      x: e.clientX,
      y: e.clientY,
      songs,
      items: [
        { label: `Play ${songs.length} tracks`, action: () => act.playQueue(songs, 0) },
        { label: "Play next", action: () => act.queueNext(songs) },
        { label: "Add to queue", action: () => act.queueLast(songs) },
      ],
    });
  }

  return { openSongMenu, openBulkMenu };
}
