// Library records as the native side hands them over (server keys; absent
// optional fields arrive as null).

export interface Song {
  id: string;
  title: string;
  artist?: string | null;
  album?: string | null;
  albumId?: string | null;
  artistId?: string | null;
  duration?: number | null;
  track?: number | null;
  coverArt?: string | null;
  suffix?: string | null;
  bitRate?: number | null;
  samplingRate?: number | null;
  playCount?: number | null;
  created?: string | null;
  starred?: string | null;
  userRating?: number | null;
}

export interface Album {
  id: string;
  name: string;
  artist?: string | null;
  artistId?: string | null;
  coverArt?: string | null;
  year?: number | null;
}

export interface AlbumDetail extends Album {
  song: Song[];
}

export interface Artist {
  id: string;
  name: string;
  coverArt?: string | null;
  albumCount?: number | null;
  artistImageUrl?: string | null;
}

export interface ArtistDetail extends Artist {
  album: Album[];
}

export interface Playlist {
  id: string;
  name: string;
  songCount?: number | null;
  coverArt?: string | null;
  duration?: number | null;
}

export interface PlaylistDetail extends Playlist {
  entry: Song[];
}

export interface Genre {
  value: string;
  songCount?: number | null;
  albumCount?: number | null;
}

export interface MusicFolder {
  id: number;
  name?: string | null;
}

export interface SearchResult {
  artist: Artist[];
  album: Album[];
  song: Song[];
}

export interface LyricLine {
  start?: number | null;
  value: string;
}

export interface StructuredLyrics {
  synced: boolean;
  line: LyricLine[];
}

export interface PlayerStatus {
  positionSecs: number;
  paused: boolean;
  ended: number;
  active: boolean;
  advanced: number;
  plays: number;
  /** Plays the engine could not open (no decoder, no output). */
  failed: number;
  /** Why the latest of them failed, or why the latest song was cut short;
   *  "" while none has. */
  failure: string;
  /** Number of the latest play the engine took (`playerPlay` answers each
   *  play's number); 0 before any. */
  playId: number;
  /** Number of the latest play the engine could not open; 0 before any. */
  failedPlayId: number;
  /** The song held should sound but waits for bytes still to arrive. */
  waiting: boolean;
  /** Songs whose download broke off so that their rest could not play. */
  cut: number;
  /** Hand-overs (counted in `advanced`) made since the play `playId` was
   *  taken: with a new `playId`, the hand-overs beyond it came before. */
  playAdvanced?: number;
}

export interface UpdateInfo {
  version: string;
  notes?: string | null;
}

/** What the Now Playing and Discord publications carry. */
export interface NowPlayingFields {
  title: string;
  artist: string;
  album: string;
  artUrl: string | null;
  durationSecs: number;
  positionSecs: number;
}

/** Now Playing is told whether the song plays, Discord whether it is paused. */
export interface MediaFields extends NowPlayingFields {
  playing: boolean;
}

export interface PresenceFields extends NowPlayingFields {
  paused: boolean;
}

export interface EqRecord {
  enabled: boolean;
  gains: number[];
}
