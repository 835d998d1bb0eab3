import { For, Show } from "solid-js";
import { ndGetArtist, ndGetTopSongs } from "../api/client";
import type { Song } from "../api/types";
import { ArtistImage } from "../components/images";
import { AlbumCard, list } from "./cards";
import { createLoader } from "./load";
import { SongList, type ContextFn, type PlayFn } from "./SongList";

export const TOP_SONGS = 10;

export function ArtistView(props: {
  id: string;
  playingId?: string;
  onBack: () => void;
  onOpenAlbum: (id: string) => void;
  onPlay: PlayFn;
  onContext: ContextFn;
}) {
  const artist = createLoader(() => props.id, ndGetArtist, { clearOnChange: true });
  const top = createLoader(
    () => artist.value()?.name,
    async (name): Promise<Song[]> => {
      if (name === undefined) return [];
      try {
        return list(await ndGetTopSongs(name, TOP_SONGS));
      } catch {
        return [];
      }
    },
    { clearOnChange: true },
  );

  return (
    <div class="album-view">
      <button class="btn-ghost" onClick={() => props.onBack()}>
        ← Artists
      </button>
      <Show when={artist.value()} fallback={<p class="muted">Loading artist…</p>}>
        {(a) => (
          <>
            <div class="album-header">
              <ArtistImage artist={a()} class="artist-header-img" />
              <div>
                <h2>{a().name}</h2>
                <div class="muted">{list(a().album).length} albums</div>
              </div>
            </div>
            <Show when={(top.value() ?? []).length > 0}>
              <h3 class="home-sub muted">Top songs</h3>
              <SongList
                songs={top.value()!}
                emptyText=""
                playingId={props.playingId}
                onPlay={props.onPlay}
                onContext={props.onContext}
              />
            </Show>
            <h3 class="home-sub muted">Albums</h3>
            <div class="album-grid">
              <For each={list(a().album)}>
                {(al) => <AlbumCard album={al} sub={al.year ? String(al.year) : ""} onOpen={props.onOpenAlbum} />}
              </For>
            </div>
          </>
        )}
      </Show>
    </div>
  );
}
