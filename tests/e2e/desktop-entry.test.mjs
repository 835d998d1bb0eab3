// The installed desktop entry is the one the running program names: docks
// group the window under it by its X class, and desktop media widgets find
// its icon and raise the player through the media controls' DesktopEntry.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { Desktop, sourceDir, waitFor } from "./lib/harness.mjs";

const run = promisify(execFile);

const packagingDir = join(sourceDir, "packaging");
const [entryFile] = readdirSync(packagingDir).filter((name) => name.endsWith(".desktop"));
const entryId = entryFile.slice(0, -".desktop".length);
const startupWMClass = readFileSync(join(packagingDir, entryFile), "utf8").match(/^StartupWMClass=(.*)$/m)?.[1];

describe("desktop entry of the running program", () => {
  const desktop = new Desktop();

  before(() => desktop.start());
  after(() => desktop.stop());

  it("gives its window the entry's StartupWMClass and names the entry in the media controls", async () => {
    assert.equal(startupWMClass, entryId);
    const app = desktop.launch();
    await waitFor("the window to show", () =>
      desktop.xdotool("search", "--onlyvisible", "--pid", String(app.pid)).catch(() => null), 20000);

    // The window, and GDK's hidden leader window that window managers may
    // group it by.
    const { stdout: windows } = await desktop.xdotool("search", "--pid", String(app.pid));
    const classes = await Promise.all(windows.trim().split("\n").map(async (wid) => {
      const { stdout } = await run("xprop", ["-id", wid, "WM_CLASS"], { env: desktop.env });
      return stdout.trim();
    }));
    assert.ok(classes.length >= 2, `windows: ${windows}`);
    // Instance name and class.
    for (const wmClass of classes) assert.equal(wmClass, `WM_CLASS(STRING) = "${entryId}", "${startupWMClass}"`);

    const mpris = await waitFor("the media controls on the bus", () =>
      desktop.gdbus("--dest", "org.mpris.MediaPlayer2.vantorin", "--object-path", "/org/mpris/MediaPlayer2",
        "--method", "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", "DesktopEntry")
        .catch(() => null), 20000);
    assert.equal(mpris.stdout.trim(), `(<'${entryId}'>,)`);

    app.kill("SIGTERM");
    await app.exited;
  });
});
