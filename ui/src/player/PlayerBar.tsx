import { Show } from "solid-js";
import type { Song } from "../api/types";
import { RepeatIcon } from "../components/icons";
import { Thumb } from "../components/images";
import { formatDuration } from "../lib/format";
import type { RepeatMode } from "../shell/playback";
import { WaveSeekBar } from "./WaveSeekBar";

export const VOLUME_WHEEL_STEP = 0.05;

/** The technical line under the artist: format, bit rate, sample rate, plays. */
export function formatQuality(song: Song): string {
  const parts: string[] = [];
  if (song.suffix) parts.push(song.suffix.toUpperCase());
  if (song.bitRate) parts.push(`${song.bitRate} kbps`);
  if (song.samplingRate) parts.push(`${(song.samplingRate / 1000).toFixed(1)} kHz`);
  parts.push(`${song.playCount ?? 0} plays`);
  return parts.join(" · ");
}

export interface PlayerBarProps {
  song?: Song;
  paused: boolean;
  volume: number;
  loading: boolean;
  /** The song that should sound but does not yet (being opened, or its
   *  bytes still to come); its loading sign stands in place of Play or
   *  Pause. */
  awaited?: Song;
  positionSecs: number;
  hasPrev: boolean;
  hasNext: boolean;
  barViz: boolean;
  playhead: string;
  queueOpen: boolean;
  starred: boolean;
  repeat: RepeatMode;
  onPrev: () => void;
  onTogglePause: () => void;
  onNext: () => void;
  onCycleRepeat: () => void;
  onToggleStar: () => void;
  onToggleQueue: () => void;
  onOpenLyrics: () => void;
  onOpenVisualizer: () => void;
  onSeek: (secs: number) => void;
  onVolume: (volume: number) => void;
  onContext: (e: MouseEvent) => void;
}

export function PlayerBar(props: PlayerBarProps) {
  const duration = () => props.song?.duration ?? 0;
  const progress = () => (duration() > 0 ? Math.min(1, props.positionSecs / duration()) : 0);
  const seekable = () => props.song !== undefined && !props.loading && duration() > 0;

  return (
    <footer class="player-bar">
      <div
        class="player-track"
        onContextMenu={(e) => {
          if (props.song) props.onContext(e);
        }}
      >
        <Show when={props.song} fallback={<span class="muted">Nothing playing</span>}>
          {(song) => (
            <>
              <Thumb id={song().coverArt} size={96} class="player-art" />
              <div class="player-meta">
                <div class="player-title-line">
                  <span class="player-title">{song().title}</span>
                  <button
                    class="btn-ghost heart"
                    classList={{ "heart-on": props.starred }}
                    title={props.starred ? "Unfavorite" : "Favorite"}
                    onClick={() => props.onToggleStar()}
                  >
                    {props.starred ? "♥" : "♡"}
                  </button>
                  <Show when={props.loading || props.awaited}>
                    <span class="spinner" title="Loading track" />
                  </Show>
                </div>
                <span class="muted">{song().artist ?? ""}</span>
                <span class="quality muted">{formatQuality(song())}</span>
              </div>
            </>
          )}
        </Show>
      </div>

      <div class="player-controls">
        <button class="btn-ghost btn-skip" title="Previous" disabled={!props.hasPrev} onClick={() => props.onPrev()}>
          ⏮
        </button>
        <button
          class="btn-accent btn-round"
          title={props.awaited ? `Loading ${props.awaited.title}…` : props.paused ? "Play" : "Pause"}
          disabled={!props.song}
          onClick={() => props.onTogglePause()}
        >
          <Show when={props.awaited} fallback={props.paused ? "▶" : "❚❚"}>
            <span class="spinner" />
          </Show>
        </button>
        <button class="btn-ghost btn-skip" title="Next" disabled={!props.hasNext} onClick={() => props.onNext()}>
          ⏭
        </button>
        <button
          class="btn-ghost btn-icon"
          classList={{ "repeat-on": props.repeat !== "off" }}
          title={`Repeat: ${props.repeat}`}
          onClick={() => props.onCycleRepeat()}
        >
          <RepeatIcon one={props.repeat === "one"} />
        </button>
      </div>

      <div class="player-seek">
        <span class="time muted">{formatDuration(props.positionSecs)}</span>
        <Show
          when={props.barViz}
          fallback={
            <div
              class="plain-seek"
              classList={{ "wave-seek-enabled": seekable() }}
              onMouseDown={(e) => {
                if (seekable()) props.onSeek(plainOffset(e) * duration());
              }}
            >
              <div class="plain-seek-fill" style={{ width: `${progress() * 100}%` }} />
            </div>
          }
        >
          <WaveSeekBar
            progress={progress()}
            enabled={seekable()}
            playhead={props.playhead}
            onSeek={(f) => props.onSeek(f * duration())}
          />
        </Show>
        <span class="time muted">{formatDuration(duration())}</span>
      </div>

      <div class="player-right">
        <button
          class="btn-ghost btn-icon"
          classList={{ "accent-text": props.queueOpen }}
          title="Queue"
          onClick={() => props.onToggleQueue()}
        >
          ☰
        </button>
        <button class="btn-ghost" title="Lyrics" disabled={!props.song} onClick={() => props.onOpenLyrics()}>
          Lyrics
        </button>
        <button class="btn-ghost" title="Full-screen visualizer" onClick={() => props.onOpenVisualizer()}>
          Visualizer
        </button>
        <input
          type="range"
          min="0"
          max="1"
          step="0.01"
          title="Volume (scroll to adjust)"
          value={props.volume}
          onInput={(e) => props.onVolume(Number(e.currentTarget.value))}
          onWheel={(e) => {
            e.preventDefault();
            props.onVolume(props.volume + (e.deltaY < 0 ? VOLUME_WHEEL_STEP : -VOLUME_WHEEL_STEP));
          }}
        />
      </div>
    </footer>
  );
}

/** The plain bar seeks to the pointer's offset without clamping: the press
 *  is on the bar, so the offset lies within it. */
function plainOffset(e: MouseEvent): number {
  const el = e.currentTarget as Element;
  const r = el.getBoundingClientRect();
  return r.width > 0 ? (e.clientX - r.left) / r.width : 0;
}

