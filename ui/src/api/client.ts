// The command client: the one place where command names and argument keys
// are written, and the only module that talks to the native bridge.

import { storeText } from "../lib/storage";
import { bridge, type Unlisten } from "./bridge";
import type {
  Album,
  AlbumDetail,
  Artist,
  ArtistDetail,
  EqRecord,
  Genre,
  MediaFields,
  MusicFolder,
  PlayerStatus,
  Playlist,
  PlaylistDetail,
  PresenceFields,
  SearchResult,
  Song,
  StructuredLyrics,
  UpdateInfo,
} from "./types";

export const SETTINGS_KEY = "vantorin.settings";

/** Keys whose value is undefined are left out, so the command sees them as
 *  absent rather than null. */
function call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const payload: Record<string, unknown> = {};
  if (args) {
    for (const [k, v] of Object.entries(args)) {
      if (v !== undefined) payload[k] = v;
    }
  }
  return bridge().invoke(command, payload) as Promise<T>;
}

// ---------------------------------------------------------------- folders

/** The music-folder selection, read afresh from the stored settings so that a
 *  change is seen by the next request. */
export function musicFolders(): number[] {
  try {
    const rec = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "{}");
    if (rec && typeof rec === "object") {
      if (Array.isArray(rec.musicFolders)) {
        return rec.musicFolders.filter((v: unknown) => typeof v === "number");
      }
      if (typeof rec.musicFolder === "number") return [rec.musicFolder];
    }
  } catch {
    // unreadable settings mean "all folders"
  }
  return [];
}

function folderArg(): number[] | undefined {
  const f = musicFolders();
  return f.length > 0 ? f : undefined;
}

// ---------------------------------------------------------------- library

export const ndLogin = (server: string, username: string, password: string) =>
  call<null>("nd_login", { server, username, password });

export const ndGetMusicFolders = () => call<MusicFolder[]>("nd_get_music_folders");

export const ndGetAlbums = (listType = "alphabeticalByName", offset = 0, size = 100) =>
  call<Album[]>("nd_get_albums", { listType, offset, size, folders: folderArg() });

export const ndGetAlbum = (id: string) => call<AlbumDetail>("nd_get_album", { id });

export const ndGetSongs = (offset = 0, size = 200) =>
  call<Song[]>("nd_get_songs", { offset, size, folders: folderArg() });

export const ndGetPlaylists = () => call<Playlist[]>("nd_get_playlists");

export const ndGetPlaylist = (id: string) => call<PlaylistDetail>("nd_get_playlist", { id });

export const ndCreatePlaylist = (name: string) =>
  call<PlaylistDetail>("nd_create_playlist", { name });

export const ndAddToPlaylist = (playlistId: string, songId: string) =>
  call<null>("nd_add_to_playlist", { playlistId, songId });

export const ndUpdatePlaylist = (playlistId: string, name?: string, isPublic?: boolean) =>
  call<null>("nd_update_playlist", { playlistId, name, public: isPublic });

export const ndRemoveFromPlaylist = (playlistId: string, index: number) =>
  call<null>("nd_remove_from_playlist", { playlistId, index });

export const ndDeletePlaylist = (id: string) => call<null>("nd_delete_playlist", { id });

export const ndGetGenres = () => call<Genre[]>("nd_get_genres");

export const ndGetSongsByGenre = (genre: string, offset = 0, size = 300) =>
  call<Song[]>("nd_get_songs_by_genre", { genre, offset, size, folders: folderArg() });

export const ndGetStarred = () => call<Song[]>("nd_get_starred");

export const ndSetStarred = (id: string, starred: boolean) =>
  call<null>("nd_set_starred", { id, starred });

export const ndSetRating = (id: string, rating: number) =>
  call<null>("nd_set_rating", { id, rating });

export const ndScrobble = (id: string, submission: boolean) =>
  call<null>("nd_scrobble", { id, submission });

export const ndSearch = (query: string, count = 20) =>
  call<SearchResult>("nd_search", { query, count, folders: folderArg() });

export const ndGetArtists = () => call<Artist[]>("nd_get_artists", { folders: folderArg() });

export const ndGetArtist = (id: string) => call<ArtistDetail>("nd_get_artist", { id });

export const ndGetTopSongs = (artist: string, count = 20) =>
  call<Song[]>("nd_get_top_songs", { artist, count });

export const ndGetSimilar = (id: string, count = 20) =>
  call<Song[]>("nd_get_similar", { id, count });

export const ndCreateShare = (id: string) => call<string>("nd_create_share", { id });

export const ndGetLyrics = (song: Song) =>
  call<StructuredLyrics[]>("nd_get_lyrics", {
    songId: song.id,
    artist: song.artist ?? "",
    title: song.title,
    album: song.album ?? "",
    duration: song.duration ?? undefined,
  });

/** An authenticated server address: hand it to the native side only, never
 *  show, store or log it. */
export const ndCoverUrl = (id: string, size = 300) => call<string>("nd_cover_url", { id, size });

// ---------------------------------------------------------------- engine

/** Answers the play's number, by which the status tells its fate. */
export const playerPlay = (songId: string, fade = false, startPausedAt?: number) =>
  call<number>("player_play", { songId, fade, startPausedAt });

/** Fills the engine's preload slot; the queue supervisor normally does this. */
export const playerPreload = (songId: string) => call<null>("player_preload", { songId });

/** The songs to follow the one that sounds. With `forPlay` (a number
 *  `playerPlay` answered) the list follows that play only: one sent while the
 *  play is on its way waits for the engine to take it and is dropped when the
 *  play fails or a newer one is taken. `playAdvanced` is the play's count of
 *  hand-overs the list was made after (default: all made so far); the engine
 *  drops from the list the songs handed over to since. Without `forPlay`
 *  the list follows whatever plays. */
export const playerSetUpcoming = (songIds: string[], fade: boolean, forPlay?: number, playAdvanced?: number) =>
  call<null>("player_set_upcoming", { songIds, fade, forPlay, playAdvanced });

export const playerPause = () => call<null>("player_pause");
export const playerResume = () => call<null>("player_resume");
/** Unloads the current song. Playback controls pause instead. */
export const playerStop = () => call<null>("player_stop");

export const playerSetVolume = (volume: number) => call<null>("player_set_volume", { volume });

export const playerSeek = (positionSecs: number) => call<null>("player_seek", { positionSecs });

export const playerStatus = () => call<PlayerStatus>("player_status");

/** The display's refresh rate, which caps the visualisers' frame loops; 60
 *  when the shell does not say. */
export function displayRefreshHz(): number {
  const hz = window.__VANTORIN__?.displayHz;
  return typeof hz === "number" && hz > 0 ? hz : 60;
}

/** Views the raw reply in place as little-endian 32-bit floats. */
function floats(reply: unknown): Float32Array {
  if (reply instanceof ArrayBuffer) return new Float32Array(reply, 0, reply.byteLength >> 2);
  if (ArrayBuffer.isView(reply)) {
    return new Float32Array(reply.buffer, reply.byteOffset, reply.byteLength >> 2);
  }
  return new Float32Array(0);
}

export const vizSamples = async () => floats(await call<unknown>("viz_samples"));

export const vizSpectrum = async (bands = 72) =>
  floats(await call<unknown>("viz_spectrum", { bands }));

export const eqSet = (gains: number[], enabled: boolean) =>
  call<null>("eq_set", { gains, enabled });

export const mediaUpdate = (fields: MediaFields) =>
  call<null>("media_update", { ...fields });
export const mediaClear = () => call<null>("media_clear");

export const presenceUpdate = (fields: PresenceFields) =>
  call<null>("presence_update", { ...fields });
export const presenceClear = () => call<null>("presence_clear");

export const updateCheck = (channel: string) =>
  call<UpdateInfo | null>("update_check", { channel });
export const updateDownload = () => call<null>("update_download");
export const updateApply = () => call<null>("update_apply");

export const credentialsSave = (server: string, username: string, password: string) =>
  call<null>("credentials_save", { server, username, password });
export const credentialsLoad = (server: string, username: string) =>
  call<string | null>("credentials_load", { server, username });
export const credentialsClear = (server: string, username: string) =>
  call<null>("credentials_clear", { server, username });

// ---------------------------------------------------------------- art

/** Cover address served by the `art` scheme; carries no credentials. */
export function artUrl(id: string, size = 300): string {
  return `${bridge().convertFileSrc(id, "art")}?size=${size}`;
}

// ---------------------------------------------------------------- equaliser

export const EQ_FREQS = ["31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"] as const;
export const EQ_KEY = "vantorin.eq";

const flatGains = () => new Array<number>(10).fill(0);

export function loadEq(): EqRecord {
  try {
    const rec = JSON.parse(localStorage.getItem(EQ_KEY) ?? "{}");
    const gains =
      rec && Array.isArray(rec.gains) && rec.gains.length === 10 ? (rec.gains as number[]) : flatGains();
    return { enabled: Boolean(rec?.enabled), gains };
  } catch {
    return { enabled: false, gains: flatGains() };
  }
}

export function saveEq(rec: EqRecord): void {
  eqSet(rec.gains, rec.enabled).catch(() => {});
  storeText(EQ_KEY, JSON.stringify(rec));
}

// ---------------------------------------------------------------- window and events

function ignore(r: Promise<void> | void): void {
  if (r && typeof (r as Promise<void>).catch === "function") (r as Promise<void>).catch(() => {});
}

/** Window actions are fire-and-forget: their failures change nothing the user
 *  could act on. */
export function setWindowTitle(title: string): void {
  try {
    ignore(bridge().setTitle(title));
  } catch {
    /* ignored */
  }
}

export function windowMinimize(): void {
  try {
    ignore(bridge().minimize());
  } catch {
    /* ignored */
  }
}

export function windowToggleMaximize(): void {
  try {
    ignore(bridge().toggleMaximize());
  } catch {
    /* ignored */
  }
}

export function windowClose(): void {
  try {
    ignore(bridge().close());
  } catch {
    /* ignored */
  }
}

export const appVersion = (): Promise<string> => bridge().getVersion();

export async function openUrl(url: string): Promise<void> {
  await bridge().openUrl(url);
}

/** Subscribes to a native event; the handler gets the event's payload. The
 *  returned promise gives the unlisten function whether the bridge answers
 *  synchronously or through a promise. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const r = bridge().listen(event, (msg: unknown) => {
    const isEnvelope =
      msg !== null && typeof msg === "object" && "payload" in (msg as Record<string, unknown>);
    handler((isEnvelope ? (msg as { payload: unknown }).payload : msg) as T);
  });
  return await r;
}
