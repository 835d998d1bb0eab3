import type { Album, Artist } from "../api/types";
import { ArtistImage, Cover } from "../components/images";

/** A reply that should be a list, as one: anything else counts as empty. */
export const list = <T,>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

/** An album as a card: cover, name, and the artist (or, in the artist view,
 *  the year). */
export function AlbumCard(props: { album: Album; row?: boolean; sub?: string; onOpen: (id: string) => void }) {
  return (
    <button
      class="album-card"
      classList={{ "album-card-row": props.row ?? false }}
      onClick={() => props.onOpen(props.album.id)}
    >
      <Cover id={props.album.coverArt} size={300} alt={props.album.name} />
      <span class="album-name">{props.album.name}</span>
      <span class="album-artist muted">{props.sub ?? props.album.artist ?? ""}</span>
    </button>
  );
}

export function ArtistCard(props: { artist: Artist; showCount?: boolean; onOpen: (id: string) => void }) {
  return (
    <button class="artist-card" onClick={() => props.onOpen(props.artist.id)}>
      <ArtistImage artist={props.artist} />
      <span class="album-name">{props.artist.name}</span>
      {props.showCount && <span class="muted album-artist">{props.artist.albumCount ?? 0} albums</span>}
    </button>
  );
}
