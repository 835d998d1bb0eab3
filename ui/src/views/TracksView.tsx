import { createMemo, createSelector, createSignal, For, onCleanup, Show } from "solid-js";
import { musicFolders, ndGetSongs } from "../api/client";
import { readCopy, writeCopy } from "../api/copies";
import { SWR_PREFIX } from "../api/swr";
import type { Song } from "../api/types";
import { Windowed } from "../components/Windowed";
import { shuffled } from "../lib/format";
import { useSelection } from "./selection";
import { PlayActions, SONG_ROW_PITCH, SongRow, type ContextFn, type PlayFn } from "./SongList";
import { createSortedView, SORTS, type SortKey } from "./sorting";

export const TRACKS_PAGE = 500;

export function TracksView(props: {
  playingId?: string;
  onPlay: PlayFn;
  onContext: ContextFn;
  onBulkContext: (e: MouseEvent, songs: Song[]) => void;
}) {
  const storageKey = `${SWR_PREFIX}tracks:${musicFolders().join(",")}`;
  // The list on screen grows in place, one page at a time, so a page costs
  // what the page holds; `version` tells readers that it changed.
  let songs: Song[] = [];
  const [version, setVersion] = createSignal(0);
  const [loaded, setLoaded] = createSignal(false);
  const [sort, setSort] = createSignal<SortKey>("default");
  const sel = useSelection();
  const isPlaying = createSelector(() => props.playingId);
  const sortedView = createSortedView();
  let alive = true;
  onCleanup(() => (alive = false));

  function show(list: Song[]): void {
    songs = list;
    setVersion((v) => v + 1);
  }

  const shown = createMemo(
    () => {
      version();
      return sortedView(songs, sort());
    },
    undefined,
    { equals: false },
  );
  // the queue gets a list of its own: the one on screen still grows
  const snapshot = () => shown().slice();

  // Where the rows on screen come from until the whole library is in:
  // "pending" until the stored copy has been read or a page came first. A copy
  // read after that would put an older list back.
  let source: "pending" | "stored" | "pages" = "pending";

  void readCopy<Song[]>(storageKey).then((stored) => {
    if (!alive || source !== "pending" || !Array.isArray(stored)) return;
    // an empty copy counts as loaded, but the pages still fill the list
    setLoaded(true);
    if (stored.length === 0) return;
    source = "stored";
    show(stored);
  });

  async function load(): Promise<void> {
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
      // a stored copy, once shown, stays until the whole library is in
      if (source !== "stored") {
        source = "pages";
        show(collected);
      }
    }
    source = "pages";
    show(collected);
    setLoaded(true);
    void writeCopy(storageKey, collected);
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
            onPlay={() => props.onPlay(snapshot(), 0)}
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
        <Windowed count={shown().length} pitch={SONG_ROW_PITCH}>
          {(i) => {
            const song = () => shown()[i];
            return (
              <SongRow
                song={song()}
                active={isPlaying(song().id)}
                selected={sel.isSelected(i)}
                extra={
                  <Show when={sort() === "plays"}>
                    <span class="muted plays">{song().playCount ?? 0} plays</span>
                  </Show>
                }
                onClick={(e) => sel.handleClick(e, i, () => props.onPlay(snapshot(), i))}
                onContextMenu={(e) =>
                  sel.handleContext(
                    e,
                    i,
                    () => props.onContext(e, snapshot(), i),
                    (positions) => props.onBulkContext(e, picked(positions)),
                  )
                }
              />
            );
          }}
        </Windowed>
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
