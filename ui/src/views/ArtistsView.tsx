import { Match, Switch } from "solid-js";
import { musicFolders, ndGetArtists } from "../api/client";
import { swrCache } from "../api/swr";
import { Windowed } from "../components/Windowed";
import { ArtistCard, list } from "./cards";

/** Row pitch of the artists grid before a card is measured: a 120 px image,
 *  name, count, padding and the grid's gap. */
const ARTIST_ROW_PITCH = 220;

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
            <Windowed count={list(artists()).length} pitch={ARTIST_ROW_PITCH} grid>
              {(i) => <ArtistCard artist={list(artists())[i()]} showCount onOpen={props.onOpenArtist} />}
            </Windowed>
          </div>
        </Match>
      </Switch>
    </div>
  );
}
