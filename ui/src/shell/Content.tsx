import { Match, Show, Switch } from "solid-js";
import type { Song } from "../api/types";
import { AlbumsView } from "../views/AlbumsView";
import { AlbumView } from "../views/AlbumView";
import { ArtistsView } from "../views/ArtistsView";
import { ArtistView } from "../views/ArtistView";
import { FavoritesView } from "../views/FavoritesView";
import { GenreView } from "../views/GenreView";
import { HomeView } from "../views/HomeView";
import { PlaylistView } from "../views/PlaylistView";
import { SearchResults } from "../views/SearchResults";
import type { LibraryList } from "../views/libraryList";
import { TracksView } from "../views/TracksView";
import type { MenuItem } from "./playback";
import type { View } from "./views";

/** The content area: the search results while there is a query, else the
 *  current library view. */
export function Content(props: {
  view: View;
  library: LibraryList;
  query: string;
  playingId?: string;
  refreshKey: number;
  /** Counts changes of playlists (the sidebar's refresh key). */
  playlistsVersion: number;
  navigate: (v: View) => void;
  clearSearch: () => void;
  onPlay: (list: Song[], index: number) => void;
  onContext: (e: MouseEvent, list: Song[], index: number, extra?: MenuItem[]) => void;
  onBulkContext: (e: MouseEvent, songs: Song[]) => void;
  onPlaylistsChanged: () => void;
  showToast: (text: string) => void;
}) {
  const openAlbum = (id: string) => props.navigate({ kind: "album", id, from: props.view });
  const openArtist = (id: string) => props.navigate({ kind: "artist", id });

  return (
    <Show
      when={props.query === ""}
      fallback={
        <SearchResults
          query={props.query}
          playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext}
          onOpenAlbum={(id) => {
            props.clearSearch();
            openAlbum(id);
          }}
          onOpenArtist={(id) => {
            props.clearSearch();
            openArtist(id);
          }}
        />
      }
    >
      <Switch>
        <Match when={props.view.kind === "home"}>
          <HomeView onOpenGenre={(name) => props.navigate({ kind: "genre", name })} onOpenAlbum={openAlbum} />
        </Match>
        <Match when={props.view.kind === "genre" && props.view}>
          {(v) => <GenreView name={v().name} playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext} onBack={() => props.navigate({ kind: "home" })} />}
        </Match>
        <Match when={props.view.kind === "tracks"}>
          <TracksView library={props.library} playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext} onBulkContext={props.onBulkContext} />
        </Match>
        <Match when={props.view.kind === "albums"}>
          <AlbumsView onOpenAlbum={openAlbum} />
        </Match>
        <Match when={props.view.kind === "album" && props.view}>
          {(v) => (
            <AlbumView
              id={v().id}
              backLabel={v().from.kind === "artist" ? "Artist" : "Albums"}
              onBack={() => props.navigate(v().from)}
              playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext}
            />
          )}
        </Match>
        <Match when={props.view.kind === "artists"}>
          <ArtistsView onOpenArtist={openArtist} />
        </Match>
        <Match when={props.view.kind === "artist" && props.view}>
          {(v) => (
            <ArtistView
              id={v().id}
              playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext}
              onBack={() => props.navigate({ kind: "artists" })}
              onOpenAlbum={openAlbum}
            />
          )}
        </Match>
        <Match when={props.view.kind === "favorites"}>
          <FavoritesView playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext} refreshKey={props.refreshKey} />
        </Match>
        <Match when={props.view.kind === "playlist" && props.view}>
          {(v) => (
            <PlaylistView
              id={v().id}
              playingId={props.playingId} onPlay={props.onPlay} onContext={props.onContext}
              onBulkContext={props.onBulkContext}
              playlistsVersion={props.playlistsVersion}
              onChanged={props.onPlaylistsChanged}
              onNotice={props.showToast}
              onDeleted={() => {
                props.onPlaylistsChanged();
                props.navigate({ kind: "home" });
              }}
            />
          )}
        </Match>
      </Switch>
    </Show>
  );
}
