// A download slower than the song, with the real program: the test server
// sends every stream at 48 KiB/s, and Wingbeat (WAV, 172 KiB/s, 6 s, about
// 1 MB) cannot keep up with it. While it cannot, the player bar shows its
// loading sign in most reads, and the song still moves on.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";

import { Desktop, callInPage, saveArtifact, sleep, takeScreenshot, waitFor } from "./lib/harness.mjs";
import { pageOffset } from "./lib/pointer.mjs";
import { signIn } from "./lib/large-catalogue.mjs";
import * as albums from "./lib/albums.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 45000;

describe("player bar: a song whose download cannot keep up", () => {
  const desktop = new Desktop();
  let driver;

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const status = () => callInPage(driver, "player_status", {});
  const barTitle = () => query("return document.querySelector('.player-bar .player-title')?.textContent ?? null");
  // the round button: its tooltip, and whether the loading sign stands in it
  const roundButton = () =>
    query(`const b = document.querySelector('.player-bar .btn-round');
           return { title: b.title, loadingSign: b.querySelector('.spinner') !== null };`);
  const clickText = (selector, text) => albums.clickText(driver, selector, text);
  const rowPoint = (title, offset) => albums.rowPoint(driver, title, offset);

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    const server = await desktop.startTestServer(["--throttle", "48"]);
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
    await signIn(driver, server.url);
  });
  after(() => desktop.stop());

  it("shows the loading sign while the song cannot keep up, and the song moves on", async () => {
    await clickText(".sidebar .nav-item", "Albums");
    await clickText(".album-card", "Kestrel");
    await waitFor("the album Kestrel", () => query("return document.querySelectorAll('.track-row').length > 0"),
      LONG, 100);
    const offset = await pageOffset(desktop, driver);
    const before = await status();
    await desktop.xdotool("mousemove", ...(await rowPoint("Wingbeat", offset)), "click", "1");
    // a WAV file opens once about 130 KB are there: some 3 s at this rate
    const playing = await waitFor("Wingbeat to sound", async () => {
      const st = await status();
      return st.plays > before.plays && st.active && !st.paused && st.positionSecs > 0 ? st : null;
    }, LONG, 50);
    assert.equal(await barTitle(), "Wingbeat");

    // The rest takes some 18 s to come, so the song cannot keep up for the
    // whole of the next 10 s: it can sound about a quarter of the time.
    const reads = [];
    for (let i = 0; i < 40; i++) {
      await sleep(250);
      const [st, button] = [await status(), await roundButton()];
      reads.push({ ...button, waiting: st.waiting, active: st.active, paused: st.paused, at: st.positionSecs });
      if (button.loadingSign && reads.filter((r) => r.loadingSign).length === 5) {
        console.log(`screenshot: ${saveArtifact("slow-download-waiting.png", await takeScreenshot(driver))}`);
      }
    }
    const shown = reads.filter((r) => r.loadingSign);
    const positions = reads.map((r) => r.at.toFixed(2)).join(" ");
    console.log(`loading sign in ${shown.length} of ${reads.length} reads; positions ${positions}`);
    assert.ok(reads.every((r) => r.active && !r.paused), "the song is meant to sound all along");
    assert.ok(shown.length > reads.length / 2, `the loading sign in only ${shown.length} of ${reads.length} reads`);
    assert.ok(shown.every((r) => r.title === "Loading Wingbeat…"), JSON.stringify(shown[0]));
    const moved = reads.at(-1).at - playing.positionSecs;
    assert.ok(moved >= 1, `the song moved on ${moved.toFixed(2)} s in 10 s`);
    assert.equal(await barTitle(), "Wingbeat");
  });
});
