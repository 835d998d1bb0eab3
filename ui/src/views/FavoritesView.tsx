import { Show } from "solid-js";
import { ndGetStarred } from "../api/client";
import { shuffled } from "../lib/format";
import { list as asList } from "./cards";
import { createLoader } from "./load";
import { PlayActions, SongList, type ContextFn, type PlayFn } from "./SongList";

export function FavoritesView(props: {
  playingId?: string;
  refreshKey: number;
  onPlay: PlayFn;
  onContext: ContextFn;
}) {
  // the previous list stays on screen while the next one loads
  const songs = createLoader(() => props.refreshKey, async () => asList(await ndGetStarred()));
  const list = songs.value;

  return (
    <div>
      <div class="genre-head">
        <h2 class="section-title">Favorites</h2>
        <PlayActions
          disabled={songs.loading() || (list()?.length ?? 0) === 0}
          onPlay={() => props.onPlay(list()!, 0)}
          onShuffle={() => props.onPlay(shuffled(list()!), 0)}
        />
      </div>
      <Show when={list()} fallback={<p class="muted">Loading…</p>}>
        {(l) => (
          <SongList
            songs={l()}
            emptyText="No favorites yet — right-click a song to favorite it."
            playingId={props.playingId}
            onPlay={props.onPlay}
            onContext={props.onContext}
          />
        )}
      </Show>
    </div>
  );
}
