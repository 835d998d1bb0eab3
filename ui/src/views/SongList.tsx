import { createSelector, Show, type JSX } from "solid-js";
import type { Song } from "../api/types";
import { ShuffleIcon } from "../components/icons";
import { Thumb } from "../components/images";
import { Windowed } from "../components/Windowed";
import { formatDuration } from "../lib/format";

/** Row pitch of a song row before one is measured: the 42 px cover and 6 px
 *  of padding above and below. */
export const SONG_ROW_PITCH = 54;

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
  const isPlaying = createSelector(() => props.playingId);
  return (
    <Show when={props.songs.length > 0} fallback={<Show when={props.emptyText}><p class="muted">{props.emptyText}</p></Show>}>
      <div class="tracks">
        <Windowed count={props.songs.length} pitch={SONG_ROW_PITCH}>
          {(i) => (
            <SongRow
              song={props.songs[i()]}
              active={isPlaying(props.songs[i()].id)}
              onClick={() => props.onPlay(props.songs, i())}
              onContextMenu={(e) => props.onContext(e, props.songs, i())}
            />
          )}
        </Windowed>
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
