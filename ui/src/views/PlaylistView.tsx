import { createComputed, createSelector, createSignal, on, Show } from "solid-js";
import { artUrl, ndDeletePlaylist, ndGetPlaylist, ndRemoveFromPlaylist, ndUpdatePlaylist } from "../api/client";
import { useAccount } from "../api/account";
import { forgetCopy, keepCopy, playlistKey, swrCache } from "../api/swr";
import type { PlaylistDetail, Song } from "../api/types";
import { Thumb } from "../components/images";
import { Windowed } from "../components/Windowed";
import { formatDuration, shuffled } from "../lib/format";
import { list } from "./cards";
import { pickedPosition, withoutEntry } from "./playlistEntries";
import { useSelection } from "./selection";
import { PlayActions, type PlayFn } from "./SongList";
import type { MenuItem } from "../shell/playback";

/** Row pitch of a playlist entry before one is measured: the 42 px cover
 *  and 9 px of padding above and below. */
const TRACK_ROW_PITCH = 60;

export function PlaylistView(props: {
  id: string;
  playingId?: string;
  onPlay: PlayFn;
  onContext: (e: MouseEvent, list: Song[], index: number, extra?: MenuItem[]) => void;
  onBulkContext: (e: MouseEvent, songs: Song[]) => void;
  /** Counts changes of playlists made anywhere, such as a song added from a
   *  context menu; each one fetches this playlist again. */
  playlistsVersion?: number;
  onChanged: () => void;
  onDeleted: () => void;
  /** Tells the user why an asked-for change was not made. */
  onNotice?: (text: string) => void;
}) {
  const [edits, setEdits] = createSignal(0);
  const [renaming, setRenaming] = createSignal(false);
  const [name, setName] = createSignal("");
  const [armed, setArmed] = createSignal(false);
  const sel = useSelection();
  const account = useAccount();
  const isPlaying = createSelector(() => props.playingId);
  let input: HTMLInputElement | undefined;

  // another playlist starts with a closed form, a plain Delete and no selection
  createComputed(
    on(
      () => props.id,
      () => {
        setRenaming(false);
        setArmed(false);
        sel.clear();
      },
      { defer: true },
    ),
  );

  // a change this view made itself has counted already
  let ownChange = false;
  createComputed(
    on(
      () => props.playlistsVersion,
      () => {
        if (!ownChange) setEdits((n) => n + 1);
      },
      { defer: true },
    ),
  );
  function changed(): void {
    setEdits((n) => n + 1);
    ownChange = true;
    try {
      props.onChanged();
    } finally {
      ownChange = false;
    }
  }

  // One copy per playlist, the latest this program has seen: a copy per
  // edit count would bring back the list from before an edit on the next
  // visit, whose count starts again.
  const data = swrCache(
    () => playlistKey(props.id),
    () => ndGetPlaylist(props.id),
    edits,
  );
  const entries = () => list(data()?.entry);

  function startRename(): void {
    setName(data()?.name ?? "");
    setRenaming(true);
    queueMicrotask(() => input?.focus());
  }

  async function saveName(e: SubmitEvent): Promise<void> {
    e.preventDefault();
    const trimmed = name().trim();
    if (!trimmed) return;
    const id = props.id;
    try {
      await ndUpdatePlaylist(id, trimmed);
    } catch {
      return;
    }
    if (id !== props.id) {
      // the form and the list on screen are another playlist's by now
      forgetCopy(account(), playlistKey(id));
      props.onChanged();
      return;
    }
    setRenaming(false);
    data.edit((pl) => ({ ...pl, name: trimmed }));
    changed();
  }

  /** Puts `next`, the playlist `id` as a change made here left it on the
   *  server, on screen and in its stored copy; only in its copy when the view
   *  shows another playlist by now. */
  function keep(id: string, next: PlaylistDetail): void {
    if (id === props.id) data.edit(() => next);
    else keepCopy(account(), playlistKey(id), next);
  }

  // Removals run one after another: each looks its entry up in the list the
  // one before it left, as a removal moves every entry after it.
  let removals: Promise<void> = Promise.resolve();
  function remove(id: string, shown: number, song: Song): void {
    // one that fails leaves the list as it was, and the next still runs
    removals = removals.then(() => removeEntry(id, shown, song)).catch(() => {});
  }

  /** Removes from the playlist `id` the entry the user picked there, at
   *  `shown` in the list on screen: the server's list may have changed since
   *  it was fetched, and a position taken from an older list would remove
   *  whichever song stands there now. */
  async function removeEntry(id: string, shown: number, song: Song): Promise<void> {
    let fresh: PlaylistDetail;
    try {
      fresh = await ndGetPlaylist(id);
    } catch {
      return;
    }
    const position = pickedPosition(fresh.entry, song.id, shown);
    if (position === undefined) {
      keep(id, fresh);
      const moved = (fresh.entry ?? []).some((s) => s.id === song.id);
      const where = id === props.id ? "this playlist" : `“${fresh.name}”`;
      props.onNotice?.(
        moved
          ? `“${song.title}” has moved in ${where}; nothing was removed`
          : `“${song.title}” is no longer in ${where}`,
      );
      return;
    }
    try {
      await ndRemoveFromPlaylist(id, position);
    } catch {
      return;
    }
    keep(id, withoutEntry(fresh, position));
    if (id === props.id) changed();
    else props.onChanged();
  }

  async function confirmDelete(): Promise<void> {
    try {
      await ndDeletePlaylist(props.id);
    } catch {
      return;
    }
    props.onDeleted();
  }

  function play(list: Song[]): void {
    if (list.length > 0) props.onPlay(list, 0);
  }

  return (
    <div class="album-view">
      <Show when={data()} fallback={<p class="muted">Loading playlist…</p>}>
        {(pl) => (
          <>
            <div class="album-header">
              <Show when={pl().coverArt} fallback={<div class="cover-placeholder header-cover" />}>
                <img class="cover header-cover" src={artUrl(pl().coverArt!, 300)} alt={pl().name} />
              </Show>
              <div>
                <Show
                  when={renaming()}
                  fallback={
                    <h2>
                      {pl().name}{" "}
                      <button class="btn-ghost btn-icon" title="Rename" onClick={startRename}>
                        ✎
                      </button>
                    </h2>
                  }
                >
                  <form class="rename-form" onSubmit={saveName}>
                    <input ref={input} type="text" value={name()} onInput={(e) => setName(e.currentTarget.value)} />
                    <button class="btn-accent" type="submit">
                      Save
                    </button>
                    <button class="btn-ghost" type="button" onClick={() => setRenaming(false)}>
                      Cancel
                    </button>
                  </form>
                </Show>
                <div class="muted">
                  Playlist · {entries().length} tracks · {formatDuration(pl().duration)}
                </div>
                <div class="header-actions">
                  <PlayActions
                    class="header-actions toolbar-actions"
                    disabled={entries().length === 0}
                    onPlay={() => play(entries())}
                    onShuffle={() => play(shuffled(entries()))}
                  />
                  <Show
                    when={armed()}
                    fallback={
                      <button class="btn-ghost btn-outline" onClick={() => setArmed(true)}>
                        Delete
                      </button>
                    }
                  >
                    <button class="btn-ghost btn-danger" onClick={() => void confirmDelete()}>
                      Confirm delete?
                    </button>
                  </Show>
                </div>
              </div>
            </div>
            <Show when={entries().length > 0} fallback={<p class="muted">This playlist is empty.</p>}>
              <ol class="track-list">
                <Windowed count={entries().length} pitch={TRACK_ROW_PITCH} spacer="li">
                  {(i) => {
                    const song = () => entries()[i()];
                    return (
                      <li>
                        <button
                          class="track-row track-row-art"
                          classList={{
                            "song-row-active": isPlaying(song().id),
                            "song-row-selected": sel.isSelected(i()),
                          }}
                          onClick={(e) => sel.handleClick(e, i(), () => props.onPlay(entries(), i()))}
                          onContextMenu={(e) => {
                            // the menu acts later, when this row may show another entry
                            const at = i();
                            const picked = song();
                            const playlist = props.id;
                            sel.handleContext(
                              e,
                              at,
                              () =>
                                props.onContext(e, entries(), at, [
                                  { label: "Remove from playlist", action: () => remove(playlist, at, picked) },
                                ]),
                              (positions) => props.onBulkContext(e, positions.map((p) => entries()[p])),
                            );
                          }}
                        >
                          <span class="track-num muted">{i() + 1}</span>
                          <Thumb id={song().coverArt} />
                          <span class="track-title">{song().title}</span>
                          <span class="muted track-artist">{song().artist ?? ""}</span>
                          <span class="muted">{formatDuration(song().duration)}</span>
                        </button>
                      </li>
                    );
                  }}
                </Windowed>
              </ol>
            </Show>
          </>
        )}
      </Show>
    </div>
  );
}
