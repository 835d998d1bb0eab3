import { createSignal, For, Match, onCleanup, onMount, Show, Switch, type JSX } from "solid-js";
import { ndAddToPlaylist, ndCreatePlaylist, ndGetPlaylist, ndGetPlaylists } from "../api/client";
import { useAccount } from "../api/account";
import type { Playlist, Song } from "../api/types";
import type { MenuRequest } from "../shell/playback";
import { playlistEdits } from "../views/playlistEdits";
import { firstIndexOf } from "../views/playlistEntries";
import { placeMenu } from "./menuPlacement";

interface Membership {
  id: string;
  name: string;
  memberIndex?: number;
}

/** The playlist rows of a block: they alone scroll, so that what follows
 *  them stays in reach however many playlists there are. */
function PlaylistRows<T>(props: { rows: T[] | undefined; children: (row: T) => JSX.Element }) {
  return (
    <div class="context-playlist-rows">
      <Switch>
        <Match when={props.rows === undefined}>
          <div class="muted context-note">Loading…</div>
        </Match>
        <Match when={props.rows!.length === 0}>
          <div class="muted context-note">No playlists</div>
        </Match>
        <Match when={props.rows}>
          <For each={props.rows}>{(row) => props.children(row)}</For>
        </Match>
      </Switch>
    </div>
  );
}

/** The single-song playlist block: a tick per playlist that holds the song. */
type Overrides = Record<string, "added" | "removed">;

function PlaylistMembership(props: {
  song: Song;
  override: Overrides;
  setOverride: (o: Overrides) => void;
  onPlaylistsChanged: () => void;
  onClose: () => void;
}) {
  const account = useAccount();
  const [rows, setRows] = createSignal<Membership[]>();
  const override = () => props.override;
  const [creating, setCreating] = createSignal(false);
  const [name, setName] = createSignal("");

  onMount(async () => {
    let lists: Playlist[];
    try {
      lists = await ndGetPlaylists();
    } catch {
      return; // stays at "Loading…"
    }
    const loaded = await Promise.all(
      lists.map(async (pl) => {
        try {
          const detail = await ndGetPlaylist(pl.id);
          return { id: pl.id, name: pl.name, memberIndex: firstIndexOf(detail.entry, props.song.id) };
        } catch {
          return { id: pl.id, name: pl.name };
        }
      }),
    );
    setRows(loaded);
  });

  const marked = (m: Membership) => {
    const o = override()[m.id];
    return o ? o === "added" : m.memberIndex !== undefined;
  };
  const setOv = (id: string, v: "added" | "removed") => props.setOverride({ ...override(), [id]: v });

  /** Adds the song to the playlist or takes its first entry out, in line
   *  with the page's other edits of that playlist: the entry is looked up
   *  once those have landed, not in the list loaded when the menu opened. */
  async function toggle(m: Membership): Promise<void> {
    const edits = playlistEdits(account(), m.id);
    try {
      if (!marked(m)) {
        await edits.add([props.song.id], props.onPlaylistsChanged);
        setOv(m.id, "added");
      } else {
        await edits.removeSong(props.song.id, props.onPlaylistsChanged);
        setOv(m.id, "removed");
      }
    } catch (err) {
      console.error("playlist toggle failed", err);
    }
  }

  async function create(e: SubmitEvent): Promise<void> {
    e.preventDefault();
    const trimmed = name().trim();
    if (!trimmed) return;
    try {
      const pl = await ndCreatePlaylist(trimmed);
      await ndAddToPlaylist(pl.id, props.song.id);
      props.onPlaylistsChanged();
    } catch (err) {
      console.error("create playlist failed", err);
    }
    props.onClose();
  }

  return (
    <div class="context-playlists">
      <PlaylistRows rows={rows()}>
        {(m) => (
          <button class="context-item context-check" onClick={() => void toggle(m)}>
            <span class="check" classList={{ "check-on": marked(m) }}>
              ✓
            </span>
            <span>{m.name}</span>
          </button>
        )}
      </PlaylistRows>
      <Show
        when={creating()}
        fallback={
          <button class="context-item muted" onClick={() => setCreating(true)}>
            + New playlist…
          </button>
        }
      >
        <form class="context-new" onSubmit={create}>
          <input
            ref={(el) => queueMicrotask(() => el.focus())}
            type="text"
            placeholder="Playlist name…"
            value={name()}
            onInput={(e) => setName(e.currentTarget.value)}
            onBlur={() => {
              if (!name().trim()) setCreating(false);
            }}
          />
        </form>
      </Show>
    </div>
  );
}

/** The bulk playlist block: adds every chosen song to one playlist. */
function BulkPlaylistList(props: { songs: Song[]; onPlaylistsChanged: () => void; onClose: () => void }) {
  const account = useAccount();
  const [lists, setLists] = createSignal<Playlist[]>();
  const [busy, setBusy] = createSignal(false);
  onMount(() => {
    ndGetPlaylists().then(setLists, () => {});
  });

  async function addAll(pl: Playlist): Promise<void> {
    setBusy(true);
    try {
      await playlistEdits(account(), pl.id).add(
        props.songs.map((s) => s.id),
        props.onPlaylistsChanged,
      );
    } catch (err) {
      // the songs added before the failure stay added, and are told
      console.error("bulk add failed", err);
    }
    props.onClose();
  }

  return (
    <div class="context-playlists">
      <PlaylistRows rows={lists()}>
        {(pl) => (
          <button class="context-item" disabled={busy()} onClick={() => void addAll(pl)}>
            {pl.name}
          </button>
        )}
      </PlaylistRows>
    </div>
  );
}

export function ContextMenu(props: { menu: MenuRequest; onClose: () => void; onPlaylistsChanged: () => void }) {
  const [open, setOpen] = createSignal(false);
  const [hover, setHover] = createSignal(0);
  // lives as long as the menu, across closing and reopening the block
  const [override, setOverride] = createSignal<Overrides>({});
  const [pos, setPos] = createSignal({ x: props.menu.x, y: props.menu.y });
  const [viewHeight, setViewHeight] = createSignal(window.innerHeight);
  let el: HTMLDivElement | undefined;
  let placed = false;

  function place(): void {
    if (!el) return;
    const r = el.getBoundingClientRect();
    const view = { width: window.innerWidth, height: window.innerHeight };
    setViewHeight(view.height);
    setPos(placeMenu(props.menu, { width: r.width, height: r.height }, view, placed ? pos() : undefined));
    placed = true;
  }

  onMount(() => {
    place();
    // the blocks of playlists open and fill in after the menu was placed
    if (el && typeof ResizeObserver !== "undefined") {
      const grown = new ResizeObserver(place);
      grown.observe(el);
      onCleanup(() => grown.disconnect());
    }
    const outside = (e: MouseEvent) => {
      if (el && e.target instanceof Node && el.contains(e.target)) return;
      props.onClose();
    };
    const blur = () => props.onClose();
    // one tick later, so the right-click that opened the menu does not close it
    const timer = setTimeout(() => {
      window.addEventListener("mousedown", outside);
      window.addEventListener("contextmenu", outside);
      window.addEventListener("blur", blur);
    }, 0);
    onCleanup(() => {
      clearTimeout(timer);
      window.removeEventListener("mousedown", outside);
      window.removeEventListener("contextmenu", outside);
      window.removeEventListener("blur", blur);
    });
  });

  const rating = () => props.menu.rating;
  const lit = (n: number) => n <= (hover() || (rating()?.current ?? 0));
  const arrow = () => (open() ? "▾" : "▸");

  return (
    <div
      class="context-menu"
      ref={el}
      style={{ left: `${pos().x}px`, top: `${pos().y}px`, "max-height": `${viewHeight()}px` }}
    >
      <For each={props.menu.items}>
        {(item) => (
          <button
            class="context-item"
            onClick={() => {
              item.action();
              props.onClose();
            }}
          >
            {item.label}
          </button>
        )}
      </For>
      <Show when={props.menu.song}>
        {(song) => (
          <>
            <button class="context-item" onClick={() => setOpen(!open())}>
              Add to playlist {arrow()}
            </button>
            <Show when={open()}>
              <PlaylistMembership
                song={song()}
                override={override()}
                setOverride={setOverride}
                onPlaylistsChanged={props.onPlaylistsChanged} onClose={props.onClose} />
            </Show>
          </>
        )}
      </Show>
      <Show when={props.menu.songs}>
        {(songs) => (
          <>
            <button class="context-item" onClick={() => setOpen(!open())}>
              Add all to playlist {arrow()}
            </button>
            <Show when={open()}>
              <BulkPlaylistList songs={songs()} onPlaylistsChanged={props.onPlaylistsChanged} onClose={props.onClose} />
            </Show>
          </>
        )}
      </Show>
      <Show when={rating()}>
        {(r) => (
          <div class="context-rating" onMouseLeave={() => setHover(0)}>
            <For each={[1, 2, 3, 4, 5]}>
              {(n) => (
                <button
                  class="star"
                  classList={{ "star-on": lit(n) }}
                  title={`Rate ${n} star${n >= 2 ? "s" : ""}`}
                  onMouseEnter={() => setHover(n)}
                  onClick={() => {
                    r().onRate(n === r().current ? 0 : n);
                    props.onClose();
                  }}
                >
                  ★
                </button>
              )}
            </For>
          </div>
        )}
      </Show>
    </div>
  );
}
