// The volume and the repeat mode, kept in web storage across starts.

import { createSignal } from "solid-js";
import * as api from "../../api/client";
import { storeText } from "../../lib/storage";
import type { RepeatMode } from "./queueLists";

export const VOLUME_KEY = "vantorin.volume";
export const REPEAT_KEY = "vantorin.repeat";

export function readVolume(): number {
  const text = localStorage.getItem(VOLUME_KEY);
  const v = text === null ? NaN : Number.parseFloat(text);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

export function readRepeat(): RepeatMode {
  const r = localStorage.getItem(REPEAT_KEY);
  return r === "all" || r === "one" ? r : "off";
}

/** `onRepeat` runs after each change of the repeat mode. */
export function createPreferences(onRepeat: () => void) {
  const [volume, setVolumeSignal] = createSignal(readVolume());
  const [repeat, setRepeat] = createSignal<RepeatMode>(readRepeat());

  return {
    volume,
    repeat,
    setVolume(value: number): void {
      const v = Math.min(1, Math.max(0, value));
      setVolumeSignal(v);
      api.playerSetVolume(v).catch(() => {});
      storeText(VOLUME_KEY, String(v));
    },
    cycleRepeat(): void {
      const next: RepeatMode = repeat() === "off" ? "all" : repeat() === "all" ? "one" : "off";
      setRepeat(next);
      onRepeat();
      storeText(REPEAT_KEY, next);
    },
  };
}
