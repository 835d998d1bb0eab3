import { createEffect, createSignal, For, Match, Show, Switch, type JSX } from "solid-js";
import { artUrl, ndCreatePlaylist, ndGetPlaylists } from "../api/client";
import { swrCache } from "../api/swr";
import type { View, ViewKind } from "../shell/views";
import { AlbumsIcon, ArtistsIcon, FavoritesIcon, HomeIcon, TracksIcon } from "./icons";

interface Section {
  label: string;
  icon: () => JSX.Element;
  target: View;
  activeFor: ViewKind[];
}

const SECTIONS: Section[] = [
  { label: "Home", icon: HomeIcon, target: { kind: "home" }, activeFor: ["home", "genre"] },
  { label: "Tracks", icon: TracksIcon, target: { kind: "tracks" }, activeFor: ["tracks"] },
  { label: "Albums", icon: AlbumsIcon, target: { kind: "albums" }, activeFor: ["albums", "album"] },
  { label: "Artists", icon: ArtistsIcon, target: { kind: "artists" }, activeFor: ["artists", "artist"] },
  { label: "Favorites", icon: FavoritesIcon, target: { kind: "favorites" }, activeFor: ["favorites"] },
];

export function Sidebar(props: {
  view: View;
  refreshKey: number;
  onNavigate: (v: View) => void;
  onOpenSettings: () => void;
  onPlaylistsChanged: () => void;
}) {
  const playlists = swrCache(() => `playlists:${props.refreshKey}`, ndGetPlaylists);
  const [creating, setCreating] = createSignal(false);
  const [name, setName] = createSignal("");
  let input: HTMLInputElement | undefined;

  createEffect(() => {
    if (creating()) input?.focus();
  });

  async function create(e: SubmitEvent) {
    e.preventDefault();
    const trimmed = name().trim();
    if (!trimmed) return;
    try {
      const pl = await ndCreatePlaylist(trimmed);
      setName("");
      setCreating(false);
      props.onPlaylistsChanged();
      props.onNavigate({ kind: "playlist", id: pl.id });
    } catch (err) {
      console.error("create playlist failed", err);
    }
  }

  const isPlaylist = (id: string) => props.view.kind === "playlist" && props.view.id === id;

  return (
    <aside class="sidebar">
      <nav class="nav">
        <For each={SECTIONS}>
          {(s) => (
            <button
              class="nav-item nav-item-iconed"
              classList={{ "nav-item-active": s.activeFor.includes(props.view.kind) }}
              onClick={() => props.onNavigate(s.target)}
            >
              {s.icon()}
              <span>{s.label}</span>
            </button>
          )}
        </For>
      </nav>

      <div class="nav-section">
        <span>Playlists</span>
        <button class="btn-ghost nav-add" title="New playlist" onClick={() => setCreating(!creating())}>
          +
        </button>
      </div>

      <Show when={creating()}>
        <form class="nav-create" onSubmit={create}>
          <input
            ref={input}
            type="text"
            placeholder="Playlist name…"
            value={name()}
            onInput={(e) => setName(e.currentTarget.value)}
            onBlur={() => {
              if (!name().trim()) setCreating(false);
            }}
          />
        </form>
      </Show>

      <nav class="nav nav-playlists">
        <Switch>
          <Match when={playlists() === undefined}>
            <div class="muted nav-note">Loading…</div>
          </Match>
          <Match when={(playlists()?.length ?? 0) === 0}>
            <div class="muted nav-note">No playlists yet</div>
          </Match>
          <Match when={playlists()}>
            <For each={playlists()}>
              {(pl) => (
                <button
                  class="nav-item nav-playlist"
                  classList={{ "nav-item-active": isPlaylist(pl.id) }}
                  title={pl.name}
                  onClick={() => props.onNavigate({ kind: "playlist", id: pl.id })}
                >
                  <Show when={pl.coverArt} fallback={<span class="pl-thumb pl-thumb-fallback">♪</span>}>
                    <img class="pl-thumb" alt="" loading="lazy" src={artUrl(pl.coverArt!, 64)} />
                  </Show>
                  <span class="pl-name">{pl.name}</span>
                  <span class="muted pl-count">{pl.songCount ?? 0}</span>
                </button>
              )}
            </For>
          </Match>
        </Switch>
      </nav>

      <button
        class="nav-item sidebar-settings"
        classList={{ "nav-item-active": props.view.kind === "settings" }}
        onClick={() => props.onOpenSettings()}
      >
        ⚙ Settings
      </button>
    </aside>
  );
}
