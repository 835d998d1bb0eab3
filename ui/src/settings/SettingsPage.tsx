import { createComputed, createSignal, For, on, type JSX } from "solid-js";
import { appVersion, ndGetMusicFolders, openUrl } from "../api/client";
import type { MusicFolder } from "../api/types";
import type { Settings } from "../shell/settings";
import { EqualizerPanel } from "./EqualizerPanel";
import { CREDIT_URL, SUPPORT_URL, WEBSITE_URL } from "./links";
import { ToggleSwitch } from "./ToggleSwitch";
import { checkAndDownload } from "./updateRun";

export const FOLDER_RELOAD_MS = 200;

export const UPDATE_TRACKS = [
  { value: "stable", label: "Live" },
  { value: "beta", label: "Beta" },
  { value: "dev", label: "Dev" },
];

const THEME_OPTIONS = [
  { value: "dark", label: "Dark" },
  { value: "ultradark", label: "Ultra Dark" },
  { value: "premium", label: "✦ Premium Gold" },
];

const PLAYHEAD_OPTIONS = [
  { value: "slim", label: "Slim line" },
  { value: "line", label: "Full line" },
  { value: "dot", label: "Dot" },
  { value: "pacman", label: "Pac-Man" },
  { value: "none", label: "None" },
];

/** The selection after a folder's box changes: removed when it was in, else
 *  appended, so the order of ticking is kept. */
export function toggleFolder(selection: readonly number[], id: number): number[] {
  return selection.includes(id) ? selection.filter((f) => f !== id) : [...selection, id];
}

function Row(props: { label: string; desc: JSX.Element; class?: string; children: JSX.Element }) {
  return (
    <div class={props.class ?? "setting-row"}>
      <div>
        <div class="setting-label">{props.label}</div>
        <div class="muted setting-desc">{props.desc}</div>
      </div>
      {props.children}
    </div>
  );
}

function Select(props: { value: string; options: { value: string; label: string }[]; onChange: (v: string) => void }) {
  return (
    <select class="sort-select" value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
      <For each={props.options}>
        {(o) => (
          <option value={o.value} selected={o.value === props.value}>
            {o.label}
          </option>
        )}
      </For>
    </select>
  );
}

const open = (url: string) => void openUrl(url).catch(() => {});

export function SettingsPage(props: {
  settings: Settings;
  onChange: (partial: Partial<Settings>) => void;
  updateReady?: string;
  /** An update of `track` has been downloaded. */
  onUpdateStaged: (version: string, track: string) => void;
  onApplyUpdate: () => void;
  onLogout: () => void;
  /** Reloads the front end; replaced in tests. */
  reload?: () => void;
}) {
  const [folders, setFolders] = createSignal<MusicFolder[]>([]);
  const [version, setVersion] = createSignal<string>();
  const [status, setStatus] = createSignal<string>();

  ndGetMusicFolders().then(
    (f) => setFolders(Array.isArray(f) ? f : []),
    () => {},
  );
  appVersion().then(setVersion, () => {});

  function onFolder(id: number): void {
    props.onChange({ musicFolders: toggleFolder(props.settings.musicFolders ?? [], id) });
    // every view and cached list must be fetched again with the new selection
    setTimeout(props.reload ?? (() => location.reload()), FOLDER_RELOAD_MS);
  }

  // A check's outcome speaks of its own track: once another track is chosen
  // it is not shown.
  let checks = 0;
  createComputed(
    on(
      () => props.settings.updateTrack,
      () => {
        checks++;
        setStatus(undefined);
      },
      { defer: true },
    ),
  );

  async function checkNow(): Promise<void> {
    const track = props.settings.updateTrack;
    const mine = ++checks;
    const report = (text: string) => {
      if (mine === checks) setStatus(text);
    };
    report("Checking…");
    try {
      // joins the background check when one is running
      const info = await checkAndDownload(track, (found) => report(`Downloading v${found.version}…`));
      if (!info) {
        report("You're up to date.");
        return;
      }
      props.onUpdateStaged(info.version, track);
      report(`v${info.version} ready to install.`);
    } catch (err) {
      report(`Check failed: ${err instanceof Error ? err.message : String(err)}`);
    }
  }

  return (
    <div class="settings-page">
      <h2 class="section-title">Settings</h2>
      <div class="settings-sections">
        <h3 class="home-sub muted">Appearance</h3>
        <Row label="Accent color" desc="Applies live across the whole app">
          <input
            class="accent-input"
            type="color"
            value={props.settings.accent}
            onInput={(e) => props.onChange({ accent: e.currentTarget.value })}
          />
        </Row>
        <Row label="Theme" desc="Ultra Dark goes full black">
          <Select value={props.settings.theme} options={THEME_OPTIONS} onChange={(v) => props.onChange({ theme: v })} />
        </Row>
        <Row label="Seek playhead" desc="The marker riding the progress waveform">
          <Select
            value={props.settings.playhead}
            options={PLAYHEAD_OPTIONS}
            onChange={(v) => props.onChange({ playhead: v })}
          />
        </Row>

        <h3 class="home-sub muted">Library</h3>
        <Row label="Music folders" desc="Pick any combination; none checked = everything" class="setting-row setting-row-col">
          <div class="folder-list">
            <For each={folders()}>
              {(f) => (
                <label class="folder-check">
                  <input
                    type="checkbox"
                    checked={(props.settings.musicFolders ?? []).includes(f.id)}
                    onChange={() => onFolder(f.id)}
                  />
                  {f.name ?? `Folder ${f.id}`}
                </label>
              )}
            </For>
          </div>
        </Row>

        <h3 class="home-sub muted">Playback</h3>
        <Row label="Seamless transitions" desc="Crossfade between songs instead of a hard cut">
          <ToggleSwitch
            label="Seamless transitions"
            checked={props.settings.crossfade}
            onChange={(v) => props.onChange({ crossfade: v })}
          />
        </Row>
        <Row label="Autoplay similar songs" desc="Keep playing Navidrome's similar tracks when the queue ends">
          <ToggleSwitch
            label="Autoplay similar songs"
            checked={props.settings.radio}
            onChange={(v) => props.onChange({ radio: v })}
          />
        </Row>
        <Row label="Player bar visualizer" desc="Waveform seek bar; off shows a plain progress bar">
          <ToggleSwitch
            label="Player bar visualizer"
            checked={props.settings.barViz}
            onChange={(v) => props.onChange({ barViz: v })}
          />
        </Row>

        <h3 class="home-sub muted">Equalizer</h3>
        <EqualizerPanel />

        <h3 class="home-sub muted">Integrations</h3>
        <Row label="Discord presence" desc="Show what you're listening to on Discord">
          <ToggleSwitch
            label="Discord presence"
            checked={props.settings.discordPresence}
            onChange={(v) => props.onChange({ discordPresence: v })}
          />
        </Row>

        <h3 class="home-sub muted">Updates</h3>
        <Row label="Update track" desc="Live is stable; Beta previews; Dev is bleeding edge">
          <Select
            value={props.settings.updateTrack}
            options={UPDATE_TRACKS}
            onChange={(v) => props.onChange({ updateTrack: v })}
          />
        </Row>
        <Row label="Updates" desc={status() ?? "Checked automatically every few minutes"}>
          {props.updateReady ? (
            <button class="btn-accent" onClick={() => props.onApplyUpdate()}>
              Update now
            </button>
          ) : (
            <button class="btn-ghost btn-outline" onClick={() => void checkNow()}>
              Check for updates
            </button>
          )}
        </Row>

        <h3 class="home-sub muted">Account</h3>
        <Row label="Account" desc="Disconnect from this Navidrome server">
          <button class="btn-ghost btn-outline" onClick={() => props.onLogout()}>
            Log out
          </button>
        </Row>

        <h3 class="home-sub muted">About</h3>
        <Row
          label="Vantorin"
          desc={
            <>
              By{" "}
              <a
                class="credit-link"
                href="#"
                onClick={(e) => {
                  e.preventDefault();
                  open(CREDIT_URL);
                }}
              >
                Quenbrook
              </a>
            </>
          }
        >
          <div class="about-links">
            <button class="btn-ghost btn-outline" onClick={() => open(WEBSITE_URL)}>
              Website
            </button>
            <button class="btn-ghost btn-outline" onClick={() => open(SUPPORT_URL)}>
              Support
            </button>
          </div>
        </Row>
      </div>
      <div class="muted modal-foot">Vantorin v{version() ?? "…"}</div>
    </div>
  );
}
