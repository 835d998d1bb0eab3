import { For, Show, type JSX } from "solid-js";
import type { Song } from "../api/types";
import { ShuffleIcon } from "../components/icons";
import { Thumb } from "../components/images";
import { formatDuration } from "../lib/format";

export type PlayFn = (list: Song[], index: number) => void;
export type ContextFn = (e: MouseEvent, list: Song[], index: number) => void;

/** One song as a row: cover, title over artist, album, an optional extra
 *  column and the length. */
export function SongRow(props: {
  song: Song;
  active: boolean;
  selected?: boolean;
  extra?: JSX.Element;
  onClick: (e: MouseEvent) => void;
  onContextMenu: (e: MouseEvent) => void;
}) {
  return (
    <button
      class="song-row"
      classList={{ "song-row-active": props.active, "song-row-selected": props.selected ?? false }}
      onClick={(e) => props.onClick(e)}
      onContextMenu={(e) => props.onContextMenu(e)}
    >
      <Thumb id={props.song.coverArt} />
      <div class="song-main">
        <span class="song-title">{props.song.title}</span>
        <span class="muted song-sub">{props.song.artist ?? ""}</span>
      </div>
      <span class="muted song-album">{props.song.album ?? ""}</span>
      <span>{props.extra}</span>
      <span class="muted">{formatDuration(props.song.duration)}</span>
    </button>
  );
}

export function SongList(props: {
  songs: Song[];
  emptyText?: string;
  playingId?: string;
  onPlay: PlayFn;
  onContext: ContextFn;
}) {
  return (
    <Show when={props.songs.length > 0} fallback={<Show when={props.emptyText}><p class="muted">{props.emptyText}</p></Show>}>
      <div class="tracks">
        <For each={props.songs}>
          {(song, i) => (
            <SongRow
              song={song}
              active={song.id === props.playingId}
              onClick={() => props.onPlay(props.songs, i())}
              onContextMenu={(e) => props.onContext(e, props.songs, i())}
            />
          )}
        </For>
      </div>
    </Show>
  );
}

/** "▶ Play" and Shuffle, as every song view shows them. */
export function PlayActions(props: { disabled: boolean; onPlay: () => void; onShuffle: () => void; class?: string }) {
  return (
    <div class={props.class ?? "header-actions"}>
      <button class="btn-accent" disabled={props.disabled} onClick={() => props.onPlay()}>
        ▶ Play
      </button>
      <button class="btn-ghost btn-outline" disabled={props.disabled} onClick={() => props.onShuffle()}>
        <ShuffleIcon /> Shuffle
      </button>
    </div>
  );
}
