import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { musicFolders, ndGetAlbums } from "../src/api/client";
import { formatGain } from "../src/settings/EqualizerPanel";
import { SettingsPage } from "../src/settings/SettingsPage";
import { checkAndDownload } from "../src/settings/updateRun";
import { AppShell } from "../src/shell/AppShell";
import { DEFAULT_SETTINGS, type Settings } from "../src/shell/settings";
import { flush, installFakeBridge, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  fake = installFakeBridge({ nd_get_playlists: () => [] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function page(over: { updateReady?: string; settings?: Partial<Settings> } = {}) {
  const [settings, setSettings] = createSignal<Settings>({ ...DEFAULT_SETTINGS, ...over.settings });
  const onChange = vi.fn((p: Partial<Settings>) => setSettings({ ...settings(), ...p }));
  const onUpdateStaged = vi.fn();
  const reload = vi.fn();
  render(() => (
    <SettingsPage
      settings={settings()}
      onChange={onChange}
      updateReady={over.updateReady}
      onUpdateStaged={onUpdateStaged}
      onApplyUpdate={() => {}}
      onLogout={() => {}}
      reload={reload}
    />
  ));
  return { onChange, onUpdateStaged, reload };
}

const folderBoxes = () => Array.from(document.querySelectorAll(".folder-check input")) as HTMLInputElement[];

describe("settings page", () => {
  it("keeps the folder selection in ticking order and reloads 200 ms after a change", async () => {
    fake.reply("nd_get_music_folders", () => [{ id: 1, name: "Music" }, { id: 2 }, { id: 3, name: "Books" }]);
    const { onChange, reload } = page({ settings: { musicFolders: [1] } });
    await flush();
    expect(Array.from(document.querySelectorAll(".folder-check")).map((l) => l.textContent)).toEqual([
      "Music", "Folder 2", "Books",
    ]);
    expect(folderBoxes().map((b) => b.checked)).toEqual([true, false, false]);
    fireEvent.change(folderBoxes()[2]);
    fireEvent.change(folderBoxes()[0]);
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([{ musicFolders: [1, 3] }, { musicFolders: [3] }]);
    await vi.advanceTimersByTimeAsync(199);
    expect(reload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(reload).toHaveBeenCalled();
  });

  it("stores and sends every equaliser change", () => {
    localStorage.setItem("vantorin.eq", JSON.stringify({ enabled: true, gains: [3, 0, -4, 2.5, 0, 0, 0, 0, 0, 0] }));
    page();
    expect(Array.from(document.querySelectorAll(".eq-db")).slice(0, 4).map((e) => e.textContent)).toEqual([
      "+3", "0", "-4", "+3",
    ]);
    const sliders = Array.from(document.querySelectorAll(".eq-slider")) as HTMLInputElement[];
    fireEvent.input(sliders[1], { target: { value: "-7" } });
    fireEvent.click(screen.getByLabelText("Enable equalizer"));
    expect(document.querySelector(".eq-bands")!.classList.contains("eq-disabled")).toBe(true);
    expect(sliders[0].disabled).toBe(true);
    fireEvent.click(screen.getByText("Reset"));
    expect(fake.argsOf("eq_set")).toEqual([
      { gains: [3, -7, -4, 2.5, 0, 0, 0, 0, 0, 0], enabled: true },
      { gains: [3, -7, -4, 2.5, 0, 0, 0, 0, 0, 0], enabled: false },
      { gains: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], enabled: false },
    ]);
    expect(JSON.parse(localStorage.getItem("vantorin.eq")!)).toEqual({ enabled: false, gains: Array(10).fill(0) });
  });

  it.each([
    [3, "+3"],
    [0, "0"],
    [-4, "-4"],
    [2.5, "+3"],
    [-0.4, "0"],
  ])("shows a gain of %s as %s", (db, text) => {
    expect(formatGain(db)).toBe(text);
  });

  it("checks for updates by hand and reports each outcome", async () => {
    fake.reply("update_check", () => null);
    page({ settings: { updateTrack: "beta" } });
    fireEvent.click(screen.getByText("Check for updates"));
    expect(screen.getByText("Checking…")).toBeTruthy();
    await flush();
    expect(screen.getByText("You're up to date.")).toBeTruthy();
    expect(fake.argsOf("update_check")).toEqual([{ channel: "beta" }]);

    fake.reply("update_check", () => ({ version: "1.2.0" }));
    fake.reply("update_download", () => {
      throw "update not downloaded";
    });
    fireEvent.click(screen.getByText("Check for updates"));
    await flush(10);
    expect(screen.getByText("Check failed: update not downloaded")).toBeTruthy();
  });

  it("stages a found update and then offers to install it", async () => {
    fake.reply("update_check", () => ({ version: "1.2.0" }));
    const { onUpdateStaged } = page();
    fireEvent.click(screen.getByText("Check for updates"));
    await flush(10);
    expect(onUpdateStaged).toHaveBeenCalledWith("1.2.0", "dev");
    expect(screen.getByText("v1.2.0 ready to install.")).toBeTruthy();
  });

  it("drops what a check says once another track is chosen", async () => {
    let answer: (info: { version: string; notes: string } | null) => void = () => {};
    fake.reply("update_check", () => new Promise((resolve) => (answer = resolve)));
    const { onChange, onUpdateStaged } = page();
    fireEvent.click(screen.getByText("Check for updates"));
    await flush();
    expect(screen.getByText("Checking…")).toBeTruthy();
    fireEvent.change(document.querySelectorAll("select.sort-select")[2], { target: { value: "stable" } });
    expect(onChange).toHaveBeenCalledWith({ updateTrack: "stable" });
    expect(screen.getByText("Checked automatically every few minutes")).toBeTruthy();
    answer({ version: "1.2.0", notes: "" });
    await flush(10);
    // staged for the track it was made for, which the shell then no longer offers
    expect(onUpdateStaged).toHaveBeenCalledWith("1.2.0", "dev");
    expect(screen.getByText("Checked automatically every few minutes")).toBeTruthy();
  });

  it("joins the check already running instead of starting another", async () => {
    let answer: (info: { version: string; notes: string } | null) => void = () => {};
    fake.reply("update_check", () => new Promise((resolve) => (answer = resolve)));
    const { onUpdateStaged } = page();
    const background = checkAndDownload("dev");
    fireEvent.click(screen.getByText("Check for updates"));
    fireEvent.click(screen.getByText("Check for updates"));
    await flush();
    expect(fake.commands().filter((c) => c === "update_check")).toHaveLength(1);
    answer({ version: "1.2.0", notes: "" });
    await flush(10);
    expect(await background).toEqual({ version: "1.2.0", notes: "" });
    expect(fake.commands().filter((c) => c === "update_download")).toHaveLength(1);
    expect(onUpdateStaged).toHaveBeenCalledWith("1.2.0", "dev");
    expect(screen.getByText("v1.2.0 ready to install.")).toBeTruthy();

    // once it has ended, the next check asks again
    fake.reply("update_check", () => null);
    fireEvent.click(screen.getByText("Check for updates"));
    await flush();
    expect(fake.commands().filter((c) => c === "update_check")).toHaveLength(2);
  });

  it("checks the chosen track after a background check on another one, and says what it downloads", async () => {
    const answers: ((info: { version: string; notes: string } | null) => void)[] = [];
    fake.reply("update_check", () => new Promise((resolve) => answers.push(resolve)));
    let release: () => void = () => {};
    fake.reply("update_download", () => new Promise<void>((resolve) => (release = resolve)));
    page({ settings: { updateTrack: "beta" } });
    const background = checkAndDownload("dev");
    fireEvent.click(screen.getByText("Check for updates"));
    await flush();
    expect(fake.argsOf("update_check")).toEqual([{ channel: "dev" }]);
    answers[0](null);
    expect(await background).toBeNull();
    await flush(10);
    expect(fake.argsOf("update_check")).toEqual([{ channel: "dev" }, { channel: "beta" }]);
    answers[1]({ version: "1.3.0-beta.1", notes: "" });
    await flush(10);
    expect(screen.getByText("Downloading v1.3.0-beta.1…")).toBeTruthy();
    release();
    await flush(10);
    expect(screen.getByText("v1.3.0-beta.1 ready to install.")).toBeTruthy();
  });

  it("tells a caller that joins a running download what it downloads", async () => {
    fake.reply("update_check", () => ({ version: "1.2.0", notes: "" }));
    let release: () => void = () => {};
    fake.reply("update_download", () => new Promise<void>((resolve) => (release = resolve)));
    page();
    const background = checkAndDownload("dev");
    await flush(10);
    fireEvent.click(screen.getByText("Check for updates"));
    await flush();
    expect(screen.getByText("Downloading v1.2.0…")).toBeTruthy();
    release();
    await background;
    await flush(10);
    expect(fake.argsOf("update_check")).toHaveLength(1);
  });

  it("opens the About addresses and shows the version", async () => {
    page();
    await flush();
    expect(screen.getByText("Vantorin v0.3.5")).toBeTruthy();
    fireEvent.click(screen.getByText("Quenbrook"));
    fireEvent.click(screen.getByText("Website"));
    fireEvent.click(screen.getByText("Support"));
    await flush();
    expect(fake.window.filter((w) => w.startsWith("open:"))).toHaveLength(3);
    expect(location.hash).toBe("");
  });
});

describe("settings in the shell", () => {
  async function openSettings() {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "pw");
    render(() => <AppShell />);
    await flush(20);
    fireEvent.click(screen.getByText("⚙ Settings"));
  }

  it("applies a theme and a switch at once and stores them", async () => {
    await openSettings();
    fireEvent.change(screen.getByDisplayValue("Dark"), { target: { value: "premium" } });
    expect(document.documentElement.getAttribute("data-theme")).toBe("premium");
    expect(document.documentElement.style.getPropertyValue("--border")).toBe("#2a2416");
    fireEvent.click(screen.getByLabelText("Player bar visualizer"));
    const stored = JSON.parse(localStorage.getItem("vantorin.settings")!);
    expect(stored).toMatchObject({ theme: "premium", barViz: false });
    expect(document.querySelector(".plain-seek")).not.toBeNull();
  });

  it("narrows library requests to the ticked folders", async () => {
    fake.reply("nd_get_music_folders", () => [{ id: 4, name: "Music" }, { id: 9, name: "Live" }]);
    await openSettings();
    await flush();
    fireEvent.change(folderBoxes()[1]);
    expect(musicFolders()).toEqual([9]);
    await ndGetAlbums("newest", 0, 20);
    expect(fake.argsOf("nd_get_albums").at(-1)).toEqual({ listType: "newest", offset: 0, size: 20, folders: [9] });
  });
});
