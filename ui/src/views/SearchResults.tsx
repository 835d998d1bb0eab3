import { For, Show } from "solid-js";
import { ndSearch } from "../api/client";
import { AlbumCard, ArtistCard } from "./cards";
import { createLoader } from "./load";
import { SongList, type ContextFn, type PlayFn } from "./SongList";

export const SEARCH_COUNT = 20;

export function SearchResults(props: {
  query: string;
  playingId?: string;
  onOpenAlbum: (id: string) => void;
  onOpenArtist: (id: string) => void;
  onPlay: PlayFn;
  onContext: ContextFn;
}) {
  // the previous results stay until the new ones arrive
  const result = createLoader(
    () => props.query,
    async (q) => {
      const r = await ndSearch(q, SEARCH_COUNT);
      return { query: q, song: r?.song ?? [], album: r?.album ?? [], artist: r?.artist ?? [] };
    },
  );

  return (
    <Show when={result.value()}>
      {(r) => (
        <div>
          <Show when={r().song.length > 0}>
            <h3 class="home-sub muted">Songs</h3>
            <SongList songs={r().song} playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext} />
          </Show>
          <Show when={r().album.length > 0}>
            <h3 class="home-sub muted">Albums</h3>
            <div class="album-grid">
              <For each={r().album}>{(a) => <AlbumCard album={a} onOpen={props.onOpenAlbum} />}</For>
            </div>
          </Show>
          <Show when={r().artist.length > 0}>
            <h3 class="home-sub muted">Artists</h3>
            <div class="artist-grid">
              <For each={r().artist}>{(a) => <ArtistCard artist={a} onOpen={props.onOpenArtist} />}</For>
            </div>
          </Show>
          <Show when={r().song.length + r().album.length + r().artist.length === 0}>
            <p class="muted">No results for "{r().query}".</p>
          </Show>
        </div>
      )}
    </Show>
  );
}
