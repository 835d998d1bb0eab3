import { For, Show } from "solid-js";
import { ndGetAlbum } from "../api/client";
import { Cover } from "../components/images";
import { formatDuration, shuffled } from "../lib/format";
import { list } from "./cards";
import { createLoader } from "./load";
import { PlayActions, type ContextFn, type PlayFn } from "./SongList";

export function AlbumView(props: {
  id: string;
  backLabel: string;
  onBack: () => void;
  playingId?: string;
  onPlay: PlayFn;
  onContext: ContextFn;
}) {
  const album = createLoader(() => props.id, ndGetAlbum, { clearOnChange: true });
  const songs = () => list(album.value()?.song);

  return (
    <div class="album-view">
      <button class="btn-ghost" onClick={() => props.onBack()}>
        ← {props.backLabel}
      </button>
      <Show when={album.value()} fallback={<p class="muted">Loading album…</p>}>
        {(a) => (
          <>
            <div class="album-header">
              <Cover id={a().coverArt} size={300} alt={a().name} />
              <div>
                <h2>{a().name}</h2>
                <div class="muted">
                  {a().artist ?? ""}
                  {a().year ? ` · ${a().year}` : ""} · {songs().length} tracks
                </div>
                <PlayActions
                  disabled={songs().length === 0}
                  onPlay={() => props.onPlay(songs(), 0)}
                  onShuffle={() => props.onPlay(shuffled(songs()), 0)}
                />
              </div>
            </div>
            <ol class="track-list">
              <For each={songs()}>
                {(song, i) => (
                  <li>
                    <button
                      class="track-row"
                      classList={{ "song-row-active": song.id === props.playingId }}
                      onClick={() => props.onPlay(songs(), i())}
                      onContextMenu={(e) => props.onContext(e, songs(), i())}
                    >
                      <span class="track-num muted">{song.track ?? "·"}</span>
                      <span class="track-title">{song.title}</span>
                      <span class="muted track-artist">{song.artist ?? ""}</span>
                      <span class="muted">{formatDuration(song.duration)}</span>
                    </button>
                  </li>
                )}
              </For>
            </ol>
          </>
        )}
      </Show>
    </div>
  );
}
