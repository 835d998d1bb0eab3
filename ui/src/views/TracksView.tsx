import { createMemo, createSelector, createSignal, For, onCleanup, Show } from "solid-js";
import { musicFolders, ndGetSongs } from "../api/client";
import { readCopy, writeCopy } from "../api/copies";
import { useAccount } from "../api/account";
import { copyKey } from "../api/swr";
import type { Song } from "../api/types";
import { Windowed } from "../components/Windowed";
import { shuffled } from "../lib/format";
import { createSongReuse, type LibraryList } from "./libraryList";
import { useSelection } from "./selection";
import { PlayActions, SONG_ROW_PITCH, SongRow, type ContextFn, type PlayFn } from "./SongList";
import { createSortedView, SORTS, type SortKey } from "./sorting";

export const TRACKS_PAGE = 500;

export function TracksView(props: {
  /** The library's list as the last visit left it. */
  library: LibraryList;
  playingId?: string;
  onPlay: PlayFn;
  onContext: ContextFn;
  onBulkContext: (e: MouseEvent, songs: Song[]) => void;
}) {
  const storageKey = copyKey(useAccount()(), `tracks:${musicFolders().join(",")}`);
  // The list on screen grows in place, one page at a time, so a page costs
  // what the page holds; `version` tells readers that it changed.
  let songs: Song[] = [];
  const [version, setVersion] = createSignal(0);
  const [loaded, setLoaded] = createSignal(false);
  const [sort, setSort] = createSignal<SortKey>("default");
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
  // the fresh list that replaces an earlier one, and a new order, move songs
  // to other rows: the selection follows the songs
  const sel = useSelection(shown);
  // the queue gets a list of its own: the one on screen still grows
  const snapshot = () => shown().slice();

  // Where the rows on screen come from until the whole library is in:
  // "pending" until the stored copy has been read or a page came first. A copy
  // read after that would put an older list back.
  let source: "pending" | "stored" | "pages" = "pending";
  // The list shown before the pages are in, whose songs the pages reuse
  // where they did not change.
  let earlier: { songs: Song[]; stored: boolean; reuse: (fresh: Song, at: number) => Song } | undefined;

  function showEarlier(songs: Song[], stored: boolean): void {
    // an empty list counts as loaded, but the pages still fill it
    setLoaded(true);
    if (songs.length === 0) return;
    source = "stored";
    earlier = { songs, stored, reuse: createSongReuse(songs) };
    show(songs);
  }

  // The list of an earlier visit is the stored copy as this program last
  // saw it, so the copy is read only when there is none.
  const known = props.library.known(storageKey);
  if (known) showEarlier(known.songs, known.stored);
  else
    void readCopy<Song[]>(storageKey).then((stored) => {
      if (alive && source === "pending" && Array.isArray(stored)) showEarlier(stored, true);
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
        const song = earlier ? earlier.reuse(s, collected.length) : s;
        // the kept song's id, so that a dropped fresh song keeps nothing alive
        seen.add(song.id);
        collected.push(song);
      }
      // a stored copy, once shown, stays until the whole library is in
      if (source !== "stored") {
        source = "pages";
        show(collected);
      }
    }
    source = "pages";
    const before = earlier;
    earlier = undefined;
    const unchanged =
      before !== undefined &&
      before.songs.length === collected.length &&
      collected.every((song, k) => song === before.songs[k]);
    const fresh = unchanged ? before.songs : collected;
    show(fresh);
    setLoaded(true);
    const library = props.library;
    // the stored copy holds this very list already
    const stored = unchanged && before.stored;
    library.keep(storageKey, fresh, stored);
    if (stored) return;
    void writeCopy(storageKey, fresh).then((written) => {
      if (written && library.known(storageKey)?.songs === fresh) library.keep(storageKey, fresh, true);
    });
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
            const song = () => shown()[i()];
            return (
              <SongRow
                song={song()}
                active={isPlaying(song().id)}
                selected={sel.isSelected(i())}
                extra={
                  <Show when={sort() === "plays"}>
                    <span class="muted plays">{song().playCount ?? 0} plays</span>
                  </Show>
                }
                onClick={(e) => sel.handleClick(e, i(), () => props.onPlay(snapshot(), i()))}
                onContextMenu={(e) =>
                  sel.handleContext(
                    e,
                    i(),
                    () => props.onContext(e, snapshot(), i()),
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
