// The settings record, its defaults, the themes and the stored-record
// migration.

import { SETTINGS_KEY } from "../api/client";
import { storeText } from "../lib/storage";

export type ThemeName = "dark" | "ultradark" | "premium";
export type UpdateTrack = "stable" | "beta" | "dev";
export type Playhead = "slim" | "line" | "dot" | "pacman" | "none";

export interface Settings {
  accent: string;
  theme: string;
  crossfade: boolean;
  barViz: boolean;
  radio: boolean;
  discordPresence: boolean;
  updateTrack: string;
  playhead: string;
  musicFolders: number[];
  /** Keys written by other versions are carried along unchanged. */
  [extra: string]: unknown;
}

export const DEFAULT_SETTINGS: Settings = {
  accent: "#dc143c",
  theme: "dark",
  crossfade: true,
  barViz: true,
  radio: true,
  discordPresence: true,
  updateTrack: "dev",
  playhead: "slim",
  musicFolders: [],
};

interface ThemeColors {
  "--bg": string;
  "--bg-raised": string;
  "--bg-hover": string;
  "--border": string;
}

export const THEMES: Record<ThemeName, ThemeColors> = {
  dark: { "--bg": "#0d0d10", "--bg-raised": "#17171c", "--bg-hover": "#1f1f26", "--border": "#26262e" },
  ultradark: { "--bg": "#000000", "--bg-raised": "#09090b", "--bg-hover": "#121215", "--border": "#1a1a1e" },
  premium: { "--bg": "#000000", "--bg-raised": "#09090b", "--bg-hover": "#121215", "--border": "#2a2416" },
};

/** The accent that older versions stored as their default; dropping it lets
 *  the current default apply. */
const RETIRED_DEFAULT_ACCENT = "#7c5cff";

/** Reads the stored settings record and brings it up to date. Unreadable text
 *  gives an empty record, so every default applies. */
export function readStoredSettings(): Partial<Settings> {
  let rec: Record<string, unknown>;
  try {
    const parsed = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "{}");
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    rec = parsed as Record<string, unknown>;
  } catch {
    return {};
  }
  if (rec.accent === RETIRED_DEFAULT_ACCENT) delete rec.accent;
  if (!Array.isArray(rec.musicFolders) && typeof rec.musicFolder === "number") {
    rec.musicFolders = [rec.musicFolder];
  }
  return rec as Partial<Settings>;
}

/** Sets the accent, the theme colours and the theme name on the document
 *  element; an unknown theme gets the dark colours but keeps its name. */
export function applyTheme(settings: Settings, root: HTMLElement = document.documentElement): void {
  root.style.setProperty("--accent", settings.accent);
  const colors = THEMES[settings.theme as ThemeName] ?? THEMES.dark;
  for (const [k, v] of Object.entries(colors)) root.style.setProperty(k, v);
  root.setAttribute("data-theme", settings.theme);
}

/** A refused write (storage full) still leaves the settings applied for
 *  this run. */
export function writeSettings(settings: Settings): void {
  storeText(SETTINGS_KEY, JSON.stringify(settings));
}
