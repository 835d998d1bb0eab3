// Whose plays the program reports: an album begun under one account and left
// to play on after logging out is reported to that account when it signs in
// again, and never to another account signed in meanwhile; a song paused
// past its half and restored at the next start is counted once. What each
// server received is read from its own API.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";

import { Desktop, callInPage, sleep, stepsInOrder, subsonic, waitFor } from "./lib/harness.mjs";
import { logOutByHand, pageOffset, realClick, signInByHand, startSignedInByHand } from "./lib/pointer.mjs";
import { processesOf } from "./lib/procs.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 45000;
// The album Signals: Carrier Wave (5 s), then Noise Floor (4 s).
const CARRIER_WAVE = "song-12";
const NOISE_FLOOR = "song-13";
// Cider Blues, 30 s, of the album Orchard Sessions
const CIDER_BLUES = "song-06";

describe("plays are reported to the account they began under", () => {
  const desktop = new Desktop();
  // two servers, so two accounts: the same user name on each
  let serverA;
  let serverB;
  let driver;
  // where the page is on the screen, found once: a log-out has to be quick
  let offset;
  const step = stepsInOrder(it);

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const status = () => callInPage(driver, "player_status", {});
  const clickText = (selector, text) =>
    waitFor(`"${text}" in ${selector}`, () =>
      query(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
         el?.click();
         return Boolean(el);`,
        selector,
        text,
      ), LONG, 100);
  /** The plays a server counted for the two songs of Signals. */
  const playCounts = async (server) => {
    const count = async (id) => (await subsonic(server.url, "getSong", { id })).song.playCount ?? 0;
    return { [CARRIER_WAVE]: await count(CARRIER_WAVE), [NOISE_FLOOR]: await count(NOISE_FLOOR) };
  };
  const nowPlaying = async (server) =>
    ((await subsonic(server.url, "getNowPlaying")).nowPlaying.entry ?? []).map((e) => e.id);

  /** Plays Signals from its first song, logs out while that song plays and
   *  waits until the album has played to its end. Resolves with the status
   *  at the log-out. */
  async function playSignalsAndLogOut(server) {
    const before = await status();
    await clickText(".sidebar .nav-item", "Albums");
    await clickText(".album-card", "Signals");
    await clickText(".track-row", "Carrier Wave");
    const started = await waitFor("Carrier Wave to play", async () => {
      const st = await status();
      return st.plays > before.plays && st.active && !st.paused ? st : null;
    }, LONG, 100);
    // the page has taken the play once the bar names it playing
    await waitFor("the bar to say Pause", () =>
      query("return document.querySelector('.player-bar .btn-round')?.title === 'Pause'"), LONG, 100);
    await logOutByHand(desktop, driver, { offset });
    const loggedOut = await status();
    console.log(`logged out ${loggedOut.positionSecs.toFixed(2)} s into Carrier Wave`);
    assert.ok(loggedOut.active && loggedOut.advanced === started.advanced,
      `Carrier Wave no longer played at the log-out: ${JSON.stringify(loggedOut)}`);
    // the song that began signed in was reported as playing
    await waitFor(`the now-playing report on ${server.url}`, async () =>
      (await nowPlaying(server)).includes(CARRIER_WAVE), LONG, 100);
    await waitFor("the album to play to its end", async () => {
      const st = await status();
      return st.ended > before.ended && st.advanced > started.advanced && !st.active;
    }, LONG, 100);
    return loggedOut;
  }

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    [serverA, serverB] = await Promise.all([
      desktop.startTestServer([], { data: "a" }),
      desktop.startTestServer([], { data: "b" }),
    ]);
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
    offset = await pageOffset(desktop, driver);
  });
  after(() => desktop.stop());

  step("an album begun under one account plays on to its end after logging out", async () => {
    await signInByHand(desktop, driver, serverA.url, { offset });
    await playSignalsAndLogOut(serverA);
    // Noise Floor began after the log-out: nothing of it has reached A yet
    assert.equal((await playCounts(serverA))[NOISE_FLOOR], 0);
  });

  step("signing in to that account again reports the plays that fell due while signed out", async () => {
    await signInByHand(desktop, driver, serverA.url, { offset });
    const expected = { [CARRIER_WAVE]: 1, [NOISE_FLOOR]: 1 };
    const counted = await waitFor("A to count both songs", async () => {
      const counts = await playCounts(serverA);
      return JSON.stringify(counts) === JSON.stringify(expected) && counts;
    }, LONG, 100).catch(() => playCounts(serverA));
    assert.deepEqual(counted, expected);
    // each once
    await sleep(1500);
    assert.deepEqual(await playCounts(serverA), expected);
  });

  step("another account signed in after such an album receives nothing of it", async () => {
    await playSignalsAndLogOut(serverA);
    await signInByHand(desktop, driver, serverB.url, { offset });
    // several status polls later, whatever the page had to report is out
    await sleep(3000);
    assert.deepEqual(
      { nowPlaying: await nowPlaying(serverB), playCounts: await playCounts(serverB) },
      { nowPlaying: [], playCounts: { [CARRIER_WAVE]: 0, [NOISE_FLOOR]: 0 } },
    );
  });
});

describe("a song played past its half, paused, and restored at the next start", () => {
  const desktop = new Desktop();
  let server;
  let driver;
  let offset;
  const step = stepsInOrder(it);

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const status = () => callInPage(driver, "player_status", {});
  const click = (selector, text) => realClick(desktop, driver, selector, { text, offset });
  const barButton = () => query("return document.querySelector('.player-bar .btn-round')?.title ?? null");
  const playCount = async () => (await subsonic(server.url, "getSong", { id: CIDER_BLUES })).song.playCount ?? 0;

  before(async () => {
    ({ server, driver, offset } = await startSignedInByHand(desktop));
  });
  after(() => desktop.stop());

  step("is counted once by the server, however often the program starts again", async () => {
    await click(".sidebar .nav-item", "Albums");
    await waitFor("Orchard Sessions", () =>
      query("return [...document.querySelectorAll('.album-card .album-name')].some((e) => e.textContent === 'Orchard Sessions')"), LONG, 100);
    await click(".album-card .album-name", "Orchard Sessions");
    await waitFor("the album's songs", () =>
      query("return [...document.querySelectorAll('.track-title')].some((e) => e.textContent === 'Cider Blues')"), LONG, 100);
    await click(".track-row .track-title", "Cider Blues");
    await waitFor("Cider Blues to play", async () => {
      const st = await status();
      return st.active && !st.paused;
    }, LONG, 100);
    await waitFor("the bar to say Pause", async () => (await barButton()) === "Pause", LONG, 100);
    // submitted at its half, 15 s
    await waitFor("the server to count the play", async () => (await playCount()) === 1, LONG, 250);
    await click(".player-bar .btn-round");
    await waitFor("the pause", async () => (await status()).paused, LONG, 100);
    const pausedAt = (await status()).positionSecs;
    assert.ok(pausedAt > 15, `paused at ${pausedAt}`);
    await waitFor("the session save", async () => {
      const s = JSON.parse(await query("return localStorage.getItem('vantorin.session')"));
      return s?.songs?.[s.index]?.id === CIDER_BLUES && Math.abs(s.position - pausedAt) < 1;
    }, LONG, 200);

    // quit, and only then start again: a second program on the same data
    // would hand over to the first
    await desktop.quitDriver();
    await waitFor("the program to end", () => processesOf(desktop, "vantorin").length === 0, LONG, 100);
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
    await waitFor("the restored song, paused", async () => {
      const st = await status();
      const title = await query("return document.querySelector('.player-bar .player-title')?.textContent ?? null");
      return title === "Cider Blues" && st.active && st.paused;
    }, LONG, 100);
    // a dozen status polls at the restored place
    await sleep(3000);
    assert.equal(await playCount(), 1, "counted again at the start");

    // played on, it is the same play
    offset = await pageOffset(desktop, driver);
    await click(".player-bar .btn-round");
    const resumed = await waitFor("the song to play on", async () => {
      const st = await status();
      return st.active && !st.paused && st;
    }, LONG, 100);
    await waitFor("the position to move", async () => (await status()).positionSecs > resumed.positionSecs + 1, LONG, 100);
    await sleep(1000);
    assert.equal(await playCount(), 1, "counted again once played on");
  });
});
