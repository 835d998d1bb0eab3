// The player bar against what the engine really does: a song that ran out at
// the end of the queue is shown stopped and plays again on a real click of
// Play; a song the server refuses to stream is reported and leaves the song
// that plays on the bar.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Desktop, invokeInPage, saveArtifact, sleep, stepsInOrder, takeScreenshot, waitFor } from "./lib/harness.mjs";
import { processesOf } from "./lib/procs.mjs";
import { signIn } from "./lib/large-catalogue.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 45000;

describe("player bar: stopped songs and refused streams", () => {
  const desktop = new Desktop();
  let server;
  let driver;
  // while this file exists the test server refuses every stream
  let refuseFlag;
  const step = stepsInOrder(it);

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const status = async () => {
    const r = await invokeInPage(driver, "player_status", {});
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.value;
  };
  const bar = () =>
    query(`const b = document.querySelector('.player-bar');
           return {
             title: b.querySelector('.player-title')?.textContent ?? null,
             button: b.querySelector('.btn-round')?.title ?? null,
             elapsed: b.querySelector('.player-seek .time')?.textContent ?? null,
           };`);
  const clickText = (selector, text) =>
    waitFor(`"${text}" in ${selector}`, () =>
      query(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
         if (!el) return false;
         el.click();
         return true;`,
        selector,
        text,
      ), LONG, 100);

  async function openAlbum(name) {
    await clickText(".sidebar .nav-item", "Albums");
    await clickText(".album-card", name);
    await waitFor(`the album ${name}`, () => query("return document.querySelectorAll('.track-row').length > 0"), LONG, 100);
  }

  /** Clicks the page element under `selector` with the real pointer. */
  async function realClick(selector) {
    const [pid] = processesOf(desktop, "vantorin");
    assert.ok(pid, "the program's process");
    const win = await desktop.windowOf(pid);
    // where page coordinates are on the screen: move the pointer into the
    // window and see where the page saw it
    await query(
      "window.__lastPointer = null; addEventListener('mousemove', (e) => (window.__lastPointer = { x: e.clientX, y: e.clientY }), true);",
    );
    await desktop.xdotool("mousemove", "--window", win, "300", "300");
    await sleep(50);
    await desktop.xdotool("mousemove_relative", "1", "1");
    const seen = await waitFor("the pointer in the page", () => query("return window.__lastPointer"), 5000, 50);
    const { stdout } = await desktop.xdotool("getmouselocation", "--shell");
    const at = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
    const box = await query(
      "const b = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 };",
      selector,
    );
    const x = Math.round(box.x + Number(at.X) - seen.x);
    const y = Math.round(box.y + Number(at.Y) - seen.y);
    await desktop.xdotool("mousemove", String(x), String(y));
    await sleep(100);
    await desktop.xdotool("click", "1");
  }

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    refuseFlag = join(desktop.root, "refuse-streams");
    server = await desktop.startTestServer(["--refuse-streams-while", refuseFlag]);
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
    await signIn(driver, server.url);
  });
  after(() => desktop.stop());

  step("shows the last song stopped at the end of the queue and plays it again on a click of Play", async () => {
    await query("document.querySelector('.sidebar-settings').click()");
    const autoplay = await waitFor("the autoplay switch", () =>
      query("return document.querySelector('.toggle[aria-label=\"Autoplay similar songs\"]')"), LONG, 100);
    assert.equal(await autoplay.getAttribute("aria-checked"), "true");
    await autoplay.click();
    await waitFor("autoplay off", async () => (await autoplay.getAttribute("aria-checked")) === "false", LONG, 100);

    const start = await status();
    // Signals ends with Noise Floor, 4 s
    await openAlbum("Signals");
    await clickText(".track-row", "Noise Floor");
    await waitFor("Noise Floor to play", async () => {
      const st = await status();
      return st.plays > start.plays && st.active && !st.paused;
    }, LONG, 100);
    assert.deepEqual(
      await waitFor("the bar to say Pause", async () => ((await bar()).button === "Pause" ? bar() : null), LONG, 100),
      { title: "Noise Floor", button: "Pause", elapsed: (await bar()).elapsed },
    );

    const ended = await waitFor("the end of the song", async () => {
      const st = await status();
      return st.ended > start.ended && !st.active ? st : null;
    }, LONG, 100);
    const stopped = await waitFor("the bar to show the song stopped", async () => {
      const b = await bar();
      return b.button === "Play" ? b : null;
    }, 5000, 100);
    assert.deepEqual(stopped, { title: "Noise Floor", button: "Play", elapsed: "0:00" });
    // it stays so: the page does not start anything by itself
    await sleep(1000);
    assert.deepEqual(await bar(), stopped);
    assert.equal((await status()).plays, ended.plays);

    await realClick(".player-bar .btn-round");
    const again = await waitFor("the song to play again", async () => {
      const st = await status();
      return st.plays > ended.plays && st.active && !st.paused ? st : null;
    }, LONG, 100);
    await waitFor("the position to move", async () => (await status()).positionSecs > again.positionSecs + 0.3, LONG, 50);
    await waitFor("the bar to say Pause again", async () => (await bar()).button === "Pause", 5000, 100);
    assert.equal((await bar()).title, "Noise Floor");
    console.log(`screenshot: ${saveArtifact("playstate-replayed.png", await takeScreenshot(driver))}`);
  });

  step("reports a song the server refuses and keeps the song that plays on the bar", async () => {
    // Cider Blues plays 30 s, long enough to outlast the refused play
    await openAlbum("Orchard Sessions");
    const before = await status();
    await clickText(".track-row", "Cider Blues");
    const playing = await waitFor("Cider Blues to play", async () => {
      const st = await status();
      return st.plays > before.plays && st.active && !st.paused ? st : null;
    }, LONG, 100);
    await waitFor("the bar to name Cider Blues", async () => (await bar()).title === "Cider Blues", 5000, 100);

    writeFileSync(refuseFlag, "");
    assert.ok(existsSync(refuseFlag));
    try {
      // every toast and every title the bar shows from here on
      await query(`
        window.__toasts = []; window.__titles = [];
        new MutationObserver(() => {
          const t = document.querySelector('.toast')?.textContent;
          if (t && window.__toasts.at(-1) !== t) window.__toasts.push(t);
          const b = document.querySelector('.player-bar .player-title')?.textContent;
          if (b && window.__titles.at(-1) !== b) window.__titles.push(b);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
      // Carrier Wave was never fetched, so it is not in the track cache
      await openAlbum("Signals");
      await clickText(".track-row", "Carrier Wave");
      const toast = await waitFor("the failure toast", () => query("return window.__toasts.find((t) => t.startsWith('Could not play')) ?? null"), LONG, 100);
      assert.match(toast, /^Could not play Carrier Wave: \S/);
      const st = await status();
      assert.equal(st.plays, playing.plays, "the refused song was never taken");
      assert.equal(st.active, true);
      assert.ok(st.positionSecs > playing.positionSecs, "Cider Blues plays on");
      const shown = await bar();
      assert.equal(shown.title, "Cider Blues");
      assert.equal(shown.button, "Pause");
      assert.deepEqual((await query("return window.__titles")).filter((t) => t !== "Cider Blues"), []);
      assert.equal((await query("return window.__toasts")).filter((t) => t.startsWith("Could not play")).length, 1);
    } finally {
      rmSync(refuseFlag, { force: true });
    }
  });
});
