// Reordering the queue with the real pointer: X events from xdotool, not
// events dispatched from script, so the drag goes through WebKitGTK's own
// input handling as a user's would.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";

import { Desktop, invokeInPage, saveArtifact, waitFor, sleep } from "./lib/harness.mjs";
import { pageOffset } from "./lib/pointer.mjs";
import { playLibraryFromTracks, signIn } from "./lib/large-catalogue.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 45000;

describe("queue: drag a row with the mouse", () => {
  const desktop = new Desktop();
  let server;
  let driver;
  // screen position minus page position, found by moving the pointer
  let offset;

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const titles = () => query("return [...document.querySelectorAll('.queue-row .song-title')].map((e) => e.textContent)");
  const activeTitle = () => query("return document.querySelector('.queue-row.song-row-active .song-title')?.textContent ?? null");
  const status = async () => {
    const r = await invokeInPage(driver, "player_status", {});
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.value;
  };

  /** The screen point at the middle of the queue row at `position`. */
  async function rowPoint(position) {
    const r = await query(
      `const row = document.querySelector('.queue-row[data-queue-index="' + arguments[0] + '"]');
       if (!row) return null;
       const b = row.getBoundingClientRect();
       return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
      position,
    );
    assert.ok(r, `no queue row ${position} on screen`);
    return { x: Math.round(r.x + offset.x), y: Math.round(r.y + offset.y) };
  }

  /** Presses on one row, moves in small steps to another and releases. */
  async function drag(from, to) {
    const a = await rowPoint(from);
    const b = await rowPoint(to);
    await desktop.xdotool("mousemove", String(a.x), String(a.y));
    await sleep(100);
    await desktop.xdotool("mousedown", "1");
    const steps = 8;
    for (let k = 1; k <= steps; k++) {
      const x = Math.round(a.x + ((b.x - a.x) * k) / steps);
      const y = Math.round(a.y + ((b.y - a.y) * k) / steps);
      await desktop.xdotool("mousemove", String(x), String(y));
      await sleep(40);
    }
    // once the page has caught up with the moves, the row under the pointer
    // is the one marked
    await waitFor(`the drop mark on row ${to}`, () =>
      query("return document.querySelector('.queue-row.queue-drop')?.dataset.queueIndex === arguments[0]", String(to)),
      5000, 50);
    assert.equal(await query("return document.querySelectorAll('.queue-drop').length"), 1);
    await desktop.xdotool("mouseup", "1");
    await waitFor("the drop mark to go", async () => !(await query("return document.querySelector('.queue-drop') !== null")), 5000, 50);
  }

  before(async () => {
    await desktop.start();
    // with no keyring running, saving the password starts one whose prompt
    // grabs the pointer
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    server = await desktop.startTestServer();
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
  });
  after(() => desktop.stop());

  it("moves the dragged song to where it is dropped and keeps the current song current", async () => {
    await signIn(driver, server.url);

    // play the whole library from the tracks view: the queue opens
    await playLibraryFromTracks(driver);
    await waitFor("the queue", async () => (await titles()).length >= 5, LONG, 100);
    await waitFor("the first song to play", async () => (await status()).active, LONG, 100);
    const before = await titles();
    const current = before[0];
    assert.equal(await activeTitle(), current);
    const plays = (await status()).plays;
    // paused, so that the song cannot end while the rows are dragged, however
    // slowly a loaded machine moves the pointer
    // the bar says "Pause" once the page has seen the engine take the play
    await waitFor("the Pause button", () => query("return document.querySelector('.player-bar button[title=Pause]') !== null"),
      LONG, 50);
    await query("document.querySelector('.player-bar button[title=Pause]').click()");
    await waitFor("the pause", async () => (await status()).paused, LONG, 100);

    offset = await pageOffset(desktop, driver);

    // a later song dragged up lands before the row it was dropped on
    await drag(3, 1);
    const afterUp = await titles();
    assert.deepEqual(afterUp.slice(0, 4), [before[0], before[3], before[1], before[2]]);
    assert.deepEqual(afterUp.slice(4), before.slice(4));
    assert.equal(await activeTitle(), current);

    // the current song dragged down lands after the row it was dropped on,
    // and stays current
    await drag(0, 2);
    const afterDown = await titles();
    assert.deepEqual(afterDown.slice(0, 4), [afterUp[1], afterUp[2], afterUp[0], afterUp[3]]);
    assert.equal(await activeTitle(), current);
    const bar = await query("return document.querySelector('.player-bar .player-title')?.textContent");
    assert.equal(bar, current);
    // a drag is no click: nothing was played again
    await sleep(300);
    assert.equal((await status()).plays, plays);

    const png = await driver.takeScreenshot();
    console.log(`screenshot: ${saveArtifact("queue-dragged.png", png)}`);
  });
});
