import { For, Match, Show, Switch } from "solid-js";
import { musicFolders, ndGetAlbums, ndGetGenres } from "../api/client";
import { swrCache } from "../api/swr";
import { titleCase } from "../lib/format";
import { AlbumCard, list } from "./cards";

export const HOME_ROW_SIZE = 20;

function HomeRow(props: { title: string; type: string; onOpenAlbum: (id: string) => void }) {
  const albums = swrCache(
    () => `homerow:${props.type}:${musicFolders().join(",")}`,
    () => ndGetAlbums(props.type, 0, HOME_ROW_SIZE),
  );
  const shown = () => list(albums()).filter((a) => a.id);
  let row: HTMLDivElement | undefined;
  const scroll = (dir: number) => {
    if (row) row.scrollBy({ left: dir * (row.clientWidth - 100), behavior: "smooth" });
  };

  return (
    <Show when={shown().length > 0}>
      <div class="row-head">
        <h3 class="home-sub muted">{props.title}</h3>
        <div class="row-arrows">
          <button class="btn-ghost btn-arrow" title="Scroll left" onClick={() => scroll(-1)}>
            ‹
          </button>
          <button class="btn-ghost btn-arrow" title="Scroll right" onClick={() => scroll(1)}>
            ›
          </button>
        </div>
      </div>
      <div class="album-row" ref={row}>
        <For each={shown()}>{(a) => <AlbumCard album={a} row onOpen={props.onOpenAlbum} />}</For>
      </div>
    </Show>
  );
}

export function HomeView(props: { onOpenGenre: (name: string) => void; onOpenAlbum: (id: string) => void }) {
  const genres = swrCache(() => "genres", ndGetGenres);
  return (
    <div>
      <h2 class="section-title">Home</h2>
      <HomeRow title="Recently played" type="recent" onOpenAlbum={props.onOpenAlbum} />
      <HomeRow title="Recently added" type="newest" onOpenAlbum={props.onOpenAlbum} />
      <HomeRow title="Most played" type="frequent" onOpenAlbum={props.onOpenAlbum} />
      <h3 class="home-sub muted">Genres</h3>
      <div class="genre-grid">
        <Switch>
          <Match when={genres() == null}>
            <p class="muted">Loading genres…</p>
          </Match>
          <Match when={list(genres()).length === 0}>
            <p class="muted">No genres in this library.</p>
          </Match>
          <Match when={genres()}>
            <For each={list(genres())}>
              {(g) => (
                <button class="genre-card" onClick={() => props.onOpenGenre(g.value)}>
                  <span class="genre-name">{titleCase(g.value)}</span>
                  <span class="muted genre-count">
                    {g.songCount ?? 0} songs{g.albumCount ? ` · ${g.albumCount} albums` : ""}
                  </span>
                </button>
              )}
            </For>
          </Match>
        </Switch>
      </div>
    </div>
  );
}
