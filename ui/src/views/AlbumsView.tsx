import { For, Show } from "solid-js";
import { musicFolders, ndGetAlbums } from "../api/client";
import { swrCache } from "../api/swr";
import { AlbumCard, list } from "./cards";

export const ALBUMS_LIMIT = 500;

export function AlbumsView(props: { onOpenAlbum: (id: string) => void }) {
  const key = `albums:${musicFolders().join(",")}`;
  const albums = swrCache(
    () => key,
    () => ndGetAlbums("alphabeticalByName", 0, ALBUMS_LIMIT),
  );
  return (
    <div class="library">
      <h2 class="section-title">Albums</h2>
      <Show when={albums() != null} fallback={<p class="muted">Loading library…</p>}>
        <div class="album-grid">
          <For each={list(albums())}>{(a) => <AlbumCard album={a} onOpen={props.onOpenAlbum} />}</For>
        </div>
      </Show>
    </div>
  );
}
