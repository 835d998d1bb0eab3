import { createComputed, createSelector, createSignal, on, onCleanup, Show } from "solid-js";
import { artUrl, ndDeletePlaylist, ndGetPlaylist } from "../api/client";
import { useAccount } from "../api/account";
import { playlistKey, swrCache } from "../api/swr";
import type { Song } from "../api/types";
import { Thumb } from "../components/images";
import { Windowed } from "../components/Windowed";
import { formatDuration, shuffled } from "../lib/format";
import { list } from "./cards";
import type { EntryChoice } from "./playlistEntries";
import { editLanding, playlistEdits, watchPlaylist } from "./playlistEdits";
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

  // an edit made on this page has been followed already (below)
  createComputed(
    on(
      () => props.playlistsVersion,
      () => {
        if (!editLanding()) setEdits((n) => n + 1);
      },
      { defer: true },
    ),
  );

  // One copy per playlist, the latest this program has seen: a copy per
  // edit count would bring back the list from before an edit on the next
  // visit, whose count starts again.
  const data = swrCache(
    () => playlistKey(props.id),
    () => ndGetPlaylist(props.id),
    edits,
  );
  const entries = () => list(data()?.entry);

  // What this page does to the playlist shown, from here or from anywhere
  // else, is laid over the list on screen at once; what it changed on the
  // server is then read back.
  createComputed(
    on([account, () => props.id], ([a, id]) => {
      const stop = watchPlaylist(a, id, (news) => {
        if (news.edit) data.edit(news.edit);
        if (news.changed) setEdits((n) => n + 1);
      });
      onCleanup(stop);
    }),
  );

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
      await playlistEdits(account(), id).rename(trimmed, props.onChanged);
    } catch {
      return;
    }
    // else the form on screen is another playlist's by now
    if (id === props.id) setRenaming(false);
  }

  /** Removes from the playlist `id` the entry the user chose there: it
   *  waits for the page's earlier edits of that playlist, wherever they were
   *  made, and is looked up in the list the server holds then. */
  function remove(id: string, choice: EntryChoice, song: Song): void {
    playlistEdits(account(), id)
      .removeChosen(choice, props.onChanged)
      .then(
        (outcome) => {
          if (outcome.kind !== "gone" && outcome.kind !== "moved") return;
          const where = id === props.id ? "this playlist" : `“${outcome.name}”`;
          props.onNotice?.(
            outcome.kind === "moved"
              ? `“${song.title}” has moved in ${where}; nothing was removed`
              : `“${song.title}” is no longer in ${where}`,
          );
        },
        // a failed one leaves the list as it was
        () => {},
      );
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
                              () => {
                                const choice = playlistEdits(account(), playlist).choose(entries(), at);
                                props.onContext(e, entries(), at, [
                                  { label: "Remove from playlist", action: () => remove(playlist, choice, picked) },
                                ]);
                              },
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
