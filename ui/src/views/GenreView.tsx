import { Show } from "solid-js";
import { ndGetSongsByGenre } from "../api/client";
import { shuffled, titleCase } from "../lib/format";
import { list as asList } from "./cards";
import { createLoader } from "./load";
import { PlayActions, SongList, type ContextFn, type PlayFn } from "./SongList";

export const GENRE_SONGS = 500;

export function GenreView(props: {
  name: string;
  playingId?: string;
  onBack: () => void;
  onPlay: PlayFn;
  onContext: ContextFn;
}) {
  const songs = createLoader(
    () => props.name,
    async (name) => asList(await ndGetSongsByGenre(name, 0, GENRE_SONGS)),
    { clearOnChange: true },
  );
  const list = songs.value;
  const ready = () => !songs.loading() && list() !== undefined;

  return (
    <div>
      <button class="btn-ghost" onClick={() => props.onBack()}>
        ← Home
      </button>
      <div class="genre-head">
        <div>
          <h2 class="section-title genre-title">{titleCase(props.name)}</h2>
          <div class="muted">{ready() ? list()!.length : "…"} songs</div>
        </div>
        <PlayActions
          disabled={!ready() || list()!.length === 0}
          onPlay={() => props.onPlay(list()!, 0)}
          onShuffle={() => props.onPlay(shuffled(list()!), 0)}
        />
      </div>
      <Show when={ready()} fallback={<p class="muted">Loading…</p>}>
        <SongList
          songs={list()!}
          emptyText="No songs in this genre."
          playingId={props.playingId}
          onPlay={props.onPlay}
          onContext={props.onContext}
        />
      </Show>
    </div>
  );
}
