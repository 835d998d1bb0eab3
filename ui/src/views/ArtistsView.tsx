import { For, Match, Switch } from "solid-js";
import { musicFolders, ndGetArtists } from "../api/client";
import { swrCache } from "../api/swr";
import { ArtistCard, list } from "./cards";

export function ArtistsView(props: { onOpenArtist: (id: string) => void }) {
  const key = `artists:${musicFolders().join(",")}`;
  const artists = swrCache(() => key, ndGetArtists);
  return (
    <div>
      <h2 class="section-title">Artists</h2>
      <Switch>
        <Match when={artists() == null}>
          <p class="muted">Loading artists…</p>
        </Match>
        <Match when={list(artists()).length === 0}>
          <p class="muted">No artists in this library.</p>
        </Match>
        <Match when={artists()}>
          <div class="artist-grid">
            <For each={list(artists())}>{(a) => <ArtistCard artist={a} showCount onOpen={props.onOpenArtist} />}</For>
          </div>
        </Match>
      </Switch>
    </div>
  );
}
