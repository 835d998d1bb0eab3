// The player bar against what the engine really does: a song that ran out at
// the end of the queue is shown stopped and plays again on a real click of
// Play; a song the server refuses to stream is reported and leaves the song
// that plays on the bar; a song restored at start that cannot be loaded is
// shown stopped and plays from its place on Play once it can be; a play the
// engine took just before a newer one failed is the one named; Play pressed
// while a song loads that then fails leaves the bar as the engine is; a song
// chosen with "Play next" during a load follows the loading song and stays
// in the list that comes back when the load fails; a download that breaks
// off mid-song shows the loading sign, is told once, and the next song
// plays.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Desktop, callInPage, saveArtifact, sleep, stepsInOrder, takeScreenshot, waitFor } from "./lib/harness.mjs";
import { pageOffset, realClick } from "./lib/pointer.mjs";
import { signIn } from "./lib/large-catalogue.mjs";
import * as albums from "./lib/albums.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 45000;
// Streams cut short (test server --cut-stream ID:N[:MS]): Wingbeat's
// at once; Nocturne No. 1's after 4 s without a byte; Glass Steps' (10 s,
// 66,710 bytes) after its first 12,000 bytes and 6 s without more.
const CUT_STREAMS = ["song-07:0", "song-10:0:4000", "song-02:12000:6000"];

describe("player bar: stopped songs and refused streams", () => {
  const desktop = new Desktop();
  let server;
  let driver;
  // while this file exists the test server refuses every stream
  let refuseFlag;
  const step = stepsInOrder(it);

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const status = () => callInPage(driver, "player_status", {});
  const bar = () =>
    query(`const b = document.querySelector('.player-bar');
           return {
             title: b.querySelector('.player-title')?.textContent ?? null,
             button: b.querySelector('.btn-round')?.title ?? null,
             elapsed: b.querySelector('.player-seek .time')?.textContent ?? null,
           };`);
  // the round button: its tooltip, and whether the loading sign stands in it
  const roundButton = () =>
    query(`const b = document.querySelector('.player-bar .btn-round');
           return { title: b.title, loadingSign: b.querySelector('.spinner') !== null };`);
  /** The toast, once it starts with `start`. */
  const toastOf = (start) =>
    waitFor(`a toast "${start}…"`, async () => {
      const t = await query("return document.querySelector('.toast')?.textContent ?? null");
      return t?.startsWith(start) ? t : null;
    }, 5000, 50);
  const barIs = async (title, button) => {
    const b = await bar();
    return b.title === title && b.button === button;
  };
  const queueTitles = () => query("return [...document.querySelectorAll('.queue-row .song-title')].map((e) => e.textContent)");
  const activeQueueRow = () =>
    query("return document.querySelector('.queue-row.song-row-active .song-title')?.textContent ?? null");
  /** Every toast shown from now on, in order, in `window.__toasts`: each
   *  new toast and each change of its text. */
  const recordToasts = () =>
    query(`window.__toasts = [];
           let shown = null;
           let text = null;
           new MutationObserver(() => {
             const el = document.querySelector('.toast');
             if (el && (el !== shown || el.textContent !== text)) window.__toasts.push(el.textContent);
             shown = el;
             text = el?.textContent ?? null;
           }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  const rowPoint = (title, offset) => albums.rowPoint(driver, title, offset);
  const clickText = (selector, text) => albums.clickText(driver, selector, text);

  const openAlbum = (name) => albums.openAlbum(driver, name);

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    refuseFlag = join(desktop.root, "refuse-streams");
    server = await desktop.startTestServer([
      "--refuse-streams-while", refuseFlag, ...CUT_STREAMS.flatMap((c) => ["--cut-stream", c]),
    ]);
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

    await realClick(desktop, driver, ".player-bar .btn-round");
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

  step("after a restart whose song cannot be loaded, shows it stopped and plays it from its place on Play", async () => {
    // Cider Blues from the step before still plays: paused a way in, its
    // place is known
    await waitFor("Cider Blues to be a way in", async () => (await status()).positionSecs > 2, LONG, 100);
    await waitFor("the bar to say Pause", async () => (await bar()).button === "Pause", LONG, 100);
    await query("document.querySelector('.player-bar .btn-round').click()");
    await waitFor("the pause", async () => (await status()).paused, LONG, 100);
    // the render the output was in when the pause came still ends
    await sleep(500);
    const pausedAt = (await status()).positionSecs;
    const saved = await waitFor("the session save", async () => {
      const s = JSON.parse(await query("return localStorage.getItem('vantorin.session')"));
      return s?.songs?.[s.index]?.title === "Cider Blues" && Math.abs(s.position - pausedAt) < 0.05 && s;
    }, LONG, 200);
    assert.ok(saved.position > 1, `saved at ${saved.position}`);

    // The song was streamed whole, so the track cache holds it; a copy more
    // than a week old no longer counts, and the server refuses the stream.
    const cached = readdirSync(desktop.root, { recursive: true })
      .map((f) => join(desktop.root, f))
      .filter((f) => f.endsWith(join("tracks", "song-06")));
    assert.equal(cached.length, 1, `cached copies: ${cached}`);
    const weekAndDayAgo = new Date(Date.now() - 8 * 86400 * 1000);
    utimesSync(cached[0], weekAndDayAgo, weekAndDayAgo);
    writeFileSync(refuseFlag, "");
    try {
      await desktop.quitDriver();
      driver = await desktop.startDriver();
      await driver.get(APP_URL);
      await waitFor("the refused restore", async () => (await status()).failed > 0, LONG, 100);
      const stopped = await waitFor("the bar to name the restored song", async () => {
        const b = await bar();
        return b.title === "Cider Blues" ? b : null;
      }, LONG, 100);
      assert.equal(stopped.button, "Play");
      // it stays so: no Pause over silence, and nothing plays by itself
      await sleep(1000);
      assert.deepEqual(await bar(), stopped);
      const idle = await status();
      assert.equal(idle.active, false);
      assert.equal(idle.plays, 0);
      console.log(`screenshot: ${saveArtifact("playstate-restore-refused.png", await takeScreenshot(driver))}`);
    } finally {
      rmSync(refuseFlag, { force: true });
    }

    await realClick(desktop, driver, ".player-bar .btn-round");
    const playing = await waitFor("the restored song to play", async () => {
      const st = await status();
      return st.plays > 0 && st.active && !st.paused ? st : null;
    }, LONG, 100);
    assert.ok(playing.positionSecs >= saved.position - 0.5 && playing.positionSecs < saved.position + 5,
      `plays from ${playing.positionSecs}, saved at ${saved.position}`);
    await waitFor("the position to move", async () => (await status()).positionSecs > playing.positionSecs + 0.3, LONG, 50);
    await waitFor("the bar to say Pause", async () => (await bar()).button === "Pause", 5000, 100);
    assert.equal((await bar()).title, "Cider Blues");
  });

  step("names the song the engine took when a newer play right after it fails", async () => {
    // Kestrel: Wingbeat (its stream breaks off at once), Updraft (8 s), Hover (20 s)
    await openAlbum("Kestrel");
    const offset = await pageOffset(desktop, driver);
    // Updraft is clicked, and Wingbeat after it sooner or later than the
    // engine takes Updraft
    for (const gapSecs of ["0", "0.05", "0.1", "0.15", "0.2"]) {
      await desktop.xdotool("mousemove", ...(await rowPoint("Hover", offset)), "click", "1");
      await waitFor("Hover to play", () => barIs("Hover", "Pause"), LONG, 50);
      const before = await status();
      await desktop.xdotool(
        "mousemove", ...(await rowPoint("Updraft", offset)), "click", "1", "sleep", gapSecs,
        "mousemove", ...(await rowPoint("Wingbeat", offset)), "click", "1",
      );
      const failed = await waitFor("Wingbeat to fail", async () => {
        const st = await status();
        return st.failed > before.failed ? st : null;
      }, LONG, 50);
      assert.equal(failed.failed, before.failed + 1);
      assert.match(await toastOf("Could not play Wingbeat"), /^Could not play Wingbeat: \S/);
      // what sounds: Updraft when the engine took it, else Hover goes on
      const st = await status();
      assert.ok(st.active && !st.paused, JSON.stringify(st));
      const sounding = st.plays > before.plays ? "Updraft" : "Hover";
      console.log(`Wingbeat ${gapSecs} s after Updraft: ${sounding} sounds`);
      await waitFor(`the bar to name ${sounding} (gap ${gapSecs} s)`, () => barIs(sounding, "Pause"), 5000, 50);
      assert.equal(await activeQueueRow(), sounding);
      // and it stays so
      await sleep(500);
      const b = await bar();
      assert.equal(b.title, sounding);
      assert.equal(b.button, "Pause");
      assert.equal((await status()).plays, st.plays);
    }
  });

  step("after Play pressed while a song loads that then fails, shows Play over the song the engine kept paused", async () => {
    await openAlbum("Kestrel");
    const offset = await pageOffset(desktop, driver);
    await desktop.xdotool("mousemove", ...(await rowPoint("Hover", offset)), "click", "1");
    await waitFor("Hover to play", () => barIs("Hover", "Pause"), LONG, 50);
    await realClick(desktop, driver, ".player-bar .btn-round", { offset });
    await waitFor("the pause", async () => (await status()).paused, LONG, 50);
    await waitFor("the bar to say Play", async () => (await bar()).button === "Play", 5000, 50);
    const before = await status();

    // Nocturne No. 1's stream sends nothing for 4 s and then breaks off
    await openAlbum("Nocturnes");
    await desktop.xdotool("mousemove", ...(await rowPoint("Nocturne No. 1", offset)), "click", "1");
    await waitFor("the load", () => query("return document.querySelector('.player-title-line .spinner') !== null"),
      5000, 50);
    await realClick(desktop, driver, ".player-bar .btn-round", { offset });
    // Hover stays paused, and Nocturne No. 1 is to start playing: neither
    // Play nor Pause, but the loading sign
    const during = await waitFor("the loading sign", async () => {
      const r = await roundButton();
      return r.loadingSign ? r : null;
    }, 5000, 50);
    assert.equal(during.title, "Loading Nocturne No. 1…");
    assert.equal((await status()).paused, true);

    const failed = await waitFor("the open to fail", async () => {
      const st = await status();
      return st.failed > before.failed ? st : null;
    }, LONG, 50);
    assert.match(await toastOf("Could not play Nocturne"), /^Could not play Nocturne No\. 1: \S/);
    assert.equal(failed.plays, before.plays);
    assert.ok(failed.active && failed.paused, JSON.stringify(failed));
    const shown = await waitFor("the bar to name Hover", async () => {
      const b = await bar();
      return b.title === "Hover" && !(await roundButton()).loadingSign ? b : null;
    }, 5000, 50);
    assert.equal(shown.button, "Play");
    // it stays so: no Pause over silence
    await sleep(600);
    assert.equal((await bar()).button, "Play");
    assert.equal((await status()).paused, true);

    // one press plays it
    await realClick(desktop, driver, ".player-bar .btn-round", { offset });
    const playing = await waitFor("Hover to play again", async () => {
      const st = await status();
      return !st.paused ? st : null;
    }, 5000, 50);
    assert.equal(playing.plays, before.plays);
    await waitFor("the bar to say Pause", async () => (await bar()).button === "Pause", 5000, 50);
    assert.equal((await bar()).title, "Hover");
  });

  step("puts a song chosen with Play next during a load right after the loading song, and keeps it when the load fails", async () => {
    // Hover plays on from the step before, in Kestrel's list
    await openAlbum("Kestrel");
    const offset = await pageOffset(desktop, driver);
    await desktop.xdotool("mousemove", ...(await rowPoint("Hover", offset)), "click", "1");
    await waitFor("Hover to play", () => barIs("Hover", "Pause"), LONG, 50);
    const before = await status();

    // Nocturne No. 1's stream sends nothing for 4 s and then breaks off
    await openAlbum("Nocturnes");
    await desktop.xdotool("mousemove", ...(await rowPoint("Nocturne No. 1", offset)), "click", "1");
    await waitFor("the load", () => query("return document.querySelector('.player-title-line .spinner') !== null"),
      5000, 50);
    await desktop.xdotool("mousemove", ...(await rowPoint("Étude in Blue", offset)), "click", "3");
    await realClick(desktop, driver, ".context-menu .context-item", { text: "Play next", offset });
    assert.deepEqual(await queueTitles(), ["Nocturne No. 1", "Étude in Blue", "Étude in Blue"]);
    assert.equal((await status()).failed, before.failed, "chosen while Nocturne No. 1 still loaded");

    await waitFor("the open to fail", async () => (await status()).failed > before.failed, LONG, 50);
    assert.match(await toastOf("Could not play Nocturne"), /^Could not play Nocturne No\. 1: \S/);
    // Hover's list comes back, with the song chosen to follow it
    await waitFor("Hover's list with the song chosen", async () =>
      JSON.stringify(await queueTitles()) === JSON.stringify(["Wingbeat", "Updraft", "Hover", "Étude in Blue"]),
    5000, 50);
    assert.equal(await activeQueueRow(), "Hover");
    assert.ok(await barIs("Hover", "Pause"));
  });

  step("shows the loading sign while a download that broke off mid-song is awaited, tells it once and plays the next song", async () => {
    // Glass Horizons: First Light, Glass Steps (breaks off after ~1.8 s of
    // its 10 s), Horizon Line
    await openAlbum("Glass Horizons");
    const offset = await pageOffset(desktop, driver);
    await recordToasts();
    const before = await status();
    await desktop.xdotool("mousemove", ...(await rowPoint("Glass Steps", offset)), "click", "1");
    await waitFor("Glass Steps to play", async () => {
      const st = await status();
      return st.plays > before.plays && st.active && (await bar()).title === "Glass Steps";
    }, LONG, 50);
    const waiting = await waitFor("the engine to wait for the rest", async () => {
      const st = await status();
      return st.waiting ? st : null;
    }, LONG, 50);
    assert.ok(waiting.active && !waiting.paused, JSON.stringify(waiting));
    const sign = await waitFor("the loading sign", async () => {
      const r = await roundButton();
      return r.loadingSign ? r : null;
    }, 5000, 50);
    assert.equal(sign.title, "Loading Glass Steps…");
    console.log(`screenshot: ${saveArtifact("playstate-waiting.png", await takeScreenshot(driver))}`);

    const cut = await waitFor("the cut", async () => {
      const st = await status();
      return st.cut > before.cut ? st : null;
    }, LONG, 50);
    assert.equal(cut.ended, before.ended, "a song cut short has not ended");
    await waitFor("Horizon Line to play", async () => {
      const st = await status();
      return st.active && !st.paused && (await barIs("Horizon Line", "Pause"));
    }, LONG, 50);
    assert.equal(await activeQueueRow(), "Horizon Line");
    await sleep(1000);
    // (a toast of the step before may still have stood when they were first
    // recorded)
    const told = (await query("return window.__toasts")).filter((t) => t.includes("Glass Steps"));
    assert.equal(told.length, 1, JSON.stringify(told));
    assert.match(told[0], /^Could not play the rest of Glass Steps: \S/);
    assert.equal((await bar()).title, "Horizon Line");
  });
});
