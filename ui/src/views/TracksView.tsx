import { createMemo, createSignal, For, onCleanup, Show } from "solid-js";
import { musicFolders, ndGetSongs } from "../api/client";
import { SWR_PREFIX } from "../api/swr";
import type { Song } from "../api/types";
import { shuffled } from "../lib/format";
import { useSelection } from "./selection";
import { PlayActions, SongRow, type ContextFn, type PlayFn } from "./SongList";

export const TRACKS_PAGE = 500;

export type SortKey = "default" | "title" | "artist" | "album" | "plays" | "recent" | "duration";

export const SORTS: { key: SortKey; label: string }[] = [
  { key: "default", label: "Default" },
  { key: "title", label: "Title" },
  { key: "artist", label: "Artist" },
  { key: "album", label: "Album" },
  { key: "plays", label: "Most played" },
  { key: "recent", label: "Recently added" },
  { key: "duration", label: "Duration" },
];

const text = (v: string | null | undefined) => (v ?? "").toLowerCase();
const cmpText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** A sorted copy; Array.prototype.sort is stable, so equal keys keep their
 *  loaded order in every direction. */
export function sortSongs(songs: readonly Song[], key: SortKey): Song[] {
  const out = songs.slice();
  switch (key) {
    case "title":
      return out.sort((a, b) => cmpText(text(a.title), text(b.title)));
    case "artist":
      return out.sort((a, b) => cmpText(text(a.artist), text(b.artist)));
    case "album":
      return out.sort((a, b) => cmpText(text(a.album), text(b.album)));
    case "plays":
      return out.sort((a, b) => (b.playCount ?? 0) - (a.playCount ?? 0));
    case "recent":
      return out.sort((a, b) => cmpText(b.created ?? "", a.created ?? ""));
    case "duration":
      return out.sort((a, b) => (a.duration ?? 0) - (b.duration ?? 0));
    default:
      return out;
  }
}

function readStored(key: string): Song[] | undefined {
  try {
    const t = localStorage.getItem(key);
    if (t === null) return undefined;
    const v = JSON.parse(t);
    return Array.isArray(v) ? (v as Song[]) : undefined;
  } catch {
    return undefined;
  }
}

export function TracksView(props: {
  playingId?: string;
  onPlay: PlayFn;
  onContext: ContextFn;
  onBulkContext: (e: MouseEvent, songs: Song[]) => void;
}) {
  const storageKey = `${SWR_PREFIX}tracks:${musicFolders().join(",")}`;
  const stored = readStored(storageKey);
  const [songs, setSongs] = createSignal<Song[]>(stored ?? []);
  const [loaded, setLoaded] = createSignal(stored !== undefined);
  const [sort, setSort] = createSignal<SortKey>("default");
  const sel = useSelection();
  let alive = true;
  onCleanup(() => (alive = false));

  const shown = createMemo(() => sortSongs(songs(), sort()));

  async function load(): Promise<void> {
    const progressive = !stored || stored.length === 0;
    const seen = new Set<string>();
    const collected: Song[] = [];
    for (let offset = 0; ; offset += TRACKS_PAGE) {
      let page: Song[];
      try {
        page = await ndGetSongs(offset, TRACKS_PAGE);
      } catch {
        return;
      }
      if (!alive) return;
      if (!Array.isArray(page) || page.length === 0) break;
      for (const s of page) {
        if (seen.has(s.id)) continue;
        seen.add(s.id);
        collected.push(s);
      }
      if (progressive) setSongs(collected.slice());
    }
    setSongs(collected);
    setLoaded(true);
    try {
      localStorage.setItem(storageKey, JSON.stringify(collected));
    } catch {
      // too big for storage: the next visit loads afresh
    }
  }
  void load();

  const picked = (positions: number[]) => positions.map((i) => shown()[i]).filter(Boolean);

  return (
    <div class="tracks-scroll">
      <div class="tracks">
        <div class="tracks-toolbar">
          <h2 class="section-title">Tracks</h2>
          <PlayActions
            class="header-actions toolbar-actions"
            disabled={shown().length === 0}
            onPlay={() => props.onPlay(shown(), 0)}
            onShuffle={() => props.onPlay(shuffled(shown()), 0)}
          />
          <label class="sort-label muted">
            Sort
            <select
              class="sort-select"
              value={sort()}
              onChange={(e) => {
                sel.clear();
                setSort(e.currentTarget.value as SortKey);
              }}
            >
              <For each={SORTS}>{(o) => <option value={o.key}>{o.label}</option>}</For>
            </select>
          </label>
        </div>
        <For each={shown()}>
          {(song, i) => (
            <SongRow
              song={song}
              active={song.id === props.playingId}
              selected={sel.selected().has(i())}
              extra={
                <Show when={sort() === "plays"}>
                  <span class="muted plays">{song.playCount ?? 0} plays</span>
                </Show>
              }
              onClick={(e) => sel.handleClick(e, i(), () => props.onPlay(shown(), i()))}
              onContextMenu={(e) =>
                sel.handleContext(
                  e,
                  i(),
                  () => props.onContext(e, shown(), i()),
                  (positions) => props.onBulkContext(e, picked(positions)),
                )
              }
            />
          )}
        </For>
        <Show when={!loaded()}>
          <p class="muted center">Loading library…</p>
        </Show>
        <Show when={loaded() && shown().length === 0}>
          <p class="muted center">No songs in this library.</p>
        </Show>
      </div>
    </div>
  );
}
