// The waveform seek bar while the song stands still: a paused song's picture
// does not change, so nothing but a change of the bar itself (its size, here
// through a real X resize of the window) draws it again.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";

import { Desktop, invokeInPage, saveArtifact, waitFor, sleep } from "./lib/harness.mjs";
import { processesOf } from "./lib/procs.mjs";
import { playLibraryFromTracks, signIn } from "./lib/large-catalogue.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 45000;

describe("canvases while paused", () => {
  const desktop = new Desktop();
  let server;
  let driver;

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const status = async () => {
    const r = await invokeInPage(driver, "player_status", {});
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.value;
  };
  /** The seek bar's buffer width and how many of its pixels are drawn. */
  const seekBar = () =>
    query(`const c = document.querySelector('.player-bar canvas.wave-seek');
           if (!c) return null;
           const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
           let inked = 0;
           for (let i = 3; i < px.length; i += 4) if (px[i] > 0) inked++;
           return { width: c.width, inked };`);
  /** Waits for the bar to stand still: a paused loop stops drawing once its
   *  samples have not changed for a while. */
  const settledBar = async () => {
    await sleep(1000);
    return waitFor("the seek bar", seekBar, LONG, 100);
  };

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    server = await desktop.startTestServer();
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
  });
  after(() => desktop.stop());

  it("draws the seek bar again after the window is resized while the song is paused", async () => {
    await signIn(driver, server.url);

    await playLibraryFromTracks(driver);
    await waitFor("the first song to play", async () => (await status()).active && (await status()).positionSecs > 1, LONG, 100);
    // the round button says "Pause" once the page has seen the engine take the play
    await (await waitFor("the Pause button", () =>
      query("return document.querySelector('.player-controls .btn-round[title=Pause]')"), LONG, 100)).click();
    await waitFor("the pause", async () => (await status()).paused, LONG, 100);

    const before = await settledBar();
    assert.ok(before.inked > 0, `the paused bar is drawn: ${JSON.stringify(before)}`);

    // a real resize of the window: the player bar's seek column changes width
    const [pid] = processesOf(desktop, "vantorin");
    const wid = await desktop.windowOf(pid);
    for (const [w, h] of [[1000, 640], [1400, 800]]) {
      const was = await seekBar();
      await desktop.xdotool("windowsize", String(wid), String(w), String(h));
      await waitFor(`the seek bar to follow the ${w}x${h} window`, async () => (await seekBar()).width !== was.width, 10000, 100);
      const after = await settledBar();
      assert.ok(after.inked > 0, `the bar is drawn after the resize to ${w}x${h}: ${JSON.stringify(after)}`);
    }
    assert.equal((await status()).paused, true);
    console.log(`screenshot: ${saveArtifact("seek-bar-paused-after-resize.png", await driver.takeScreenshot())}`);
  });
});
