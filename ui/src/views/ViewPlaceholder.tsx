import { Show } from "solid-js";
import type { View } from "../shell/views";

const NAMES: Record<View["kind"], string> = {
  home: "Home",
  genre: "Genre",
  tracks: "Tracks",
  albums: "Albums",
  album: "Album",
  artists: "Artists",
  artist: "Artist",
  favorites: "Favorites",
  settings: "Settings",
  playlist: "Playlist",
};

/** Stands in the content area until the library views are written. */
export function ViewPlaceholder(props: { view: View; query: string }) {
  return (
    <section class="view-placeholder">
      <Show when={props.query} fallback={<h1 class="section-title">{NAMES[props.view.kind]}</h1>}>
        <h1 class="section-title">Search</h1>
        <p class="muted">“{props.query}”</p>
      </Show>
    </section>
  );
}
