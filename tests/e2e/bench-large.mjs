// Benchmark (not a test): the real program against the test server's large
// catalogue (100,000 songs, 10,000 artists), driven through WebDriver under
// Xvfb. Times are taken in the page (performance.now, animation frames);
// the web process's memory from /proc.
//   VT_TESTSERVER=build/release/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/release/vantorin node tests/e2e/bench-large.mjs
import assert from "node:assert/strict";

import { OPEN_TRACKS_AND_TIME_LOAD, runInPage, signIn } from "./lib/large-catalogue.mjs";
import { Desktop, invokeInPage, waitFor, sleep } from "./lib/harness.mjs";
import { processesOf, residentMB } from "./lib/procs.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 600_000;

const desktop = new Desktop();
let driver;
const results = [];
const report = (what, value) => {
  results.push([what, value]);
  console.log(`${what}: ${value}`);
};
const ms = (v) => `${Math.round(v)} ms`;

const query = (script, ...args) => driver.executeScript(script, ...args);
const inPage = (body, ...args) => runInPage(driver, body, ...args);

/** Resident memory of this desktop's web processes, in MB. */
const webProcessMB = () =>
  processesOf(desktop, "WebKitWebProcess").reduce((sum, pid) => sum + residentMB(pid), 0);
let peakMB = 0;
const memory = (where) => {
  const mb = webProcessMB();
  peakMB = Math.max(peakMB, mb);
  report(`web process after ${where}`, `${Math.round(mb)} MB`);
  step = `after ${where}`;
};
// Between the steps as well: a peak inside a step (a list being parsed, a
// copy being stored) counts as much as one at its end.
const SAMPLE_MS = 100;
let sampledPeak = { mb: 0, during: "" };
let step = "start";
const stepPeaks = new Map();
const sampler = setInterval(() => {
  const mb = webProcessMB();
  if (mb > sampledPeak.mb) sampledPeak = { mb, during: step };
  stepPeaks.set(step, Math.max(stepPeaks.get(step) ?? 0, mb));
}, SAMPLE_MS);

// In the page: a frame recorder whose longest gap between animation frames
// tells how long the script thread was busy.
const FRAMES = `
  window.__frames = { max: 0, last: performance.now(), on: true };
  const tick = (t) => {
    const f = window.__frames;
    if (!f.on) return;
    f.max = Math.max(f.max, t - f.last);
    f.last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;
const framesStart = () => query(FRAMES);
const framesStop = () => query("window.__frames.on = false; return window.__frames.max;");

/** Prints what the page restored instead of `playing`, then fails. */
async function reportRestored(err) {
  console.log("restored:", JSON.stringify(await query(
    `const s = JSON.parse(localStorage.getItem('vantorin.session') || 'null');
     return { shown: document.querySelector('.player-bar .player-title')?.textContent ?? null,
              saved: s && { index: s.index, position: s.position, songs: s.songs.length,
                            title: s.songs[s.index]?.title, next: s.songs[s.index + 1]?.title },
              page: document.body.innerText.slice(0, 300) };`)));
  console.log("player_status:", JSON.stringify(await invokeInPage(driver, "player_status", {})));
  throw err;
}

/** A page script: scrolls `scroller` from its top to its bottom, `step`
 *  (an expression of the scroller `s`) px every animation frame, and answers
 *  the number of frames and the longest gap between them, with what `tail`
 *  (an expression) adds. */
const sweepScript = (scroller, step, tail) => `
  const s = document.querySelector('${scroller}');
  s.scrollTop = 0;
  await new Promise((r) => requestAnimationFrame(() => r()));
  const step = ${step};
  let last = performance.now();
  let max = 0;
  let frames = 0;
  while (s.scrollTop + s.clientHeight < s.scrollHeight - 1) {
    s.scrollTop += step;
    const t = await new Promise((r) => requestAnimationFrame(r));
    max = Math.max(max, t - last);
    last = t;
    frames++;
  }
  return { max, frames, ...${tail} };`;

/** Clicks the sidebar entry `label` and answers when the next frame came. */
async function navigate(label) {
  return inPage(
    `const entry = [...document.querySelectorAll('.sidebar .nav-item')].find((e) => e.textContent.trim() === args[0]);
     const t0 = performance.now();
     entry.click();
     await new Promise((r) => requestAnimationFrame(() => r()));
     return performance.now() - t0;`,
    label,
  );
}

try {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  console.log("starting the test server with the large catalogue (the first run generates it)…");
  const server = await desktop.startTestServer(["--large"]);
  driver = await desktop.startDriver();
  await driver.manage().setTimeouts({ script: LONG });
  await driver.get(APP_URL);

  await signIn(driver, server.url);
  await sleep(2000);
  memory("sign-in (home view)");

  // ---- tracks view without a stored copy
  await framesStart();
  const firstLoad = await inPage(OPEN_TRACKS_AND_TIME_LOAD);
  report("tracks view, no stored copy: first rows", ms(firstLoad.first));
  report("tracks view, no stored copy: fully loaded", ms(firstLoad.full));
  report("tracks view loading: longest frame", ms(await framesStop()));
  report("tracks view: rows in the DOM", await query("return document.querySelectorAll('.song-row').length"));
  memory("loading Tracks");

  // ---- scrolling from top to bottom, a screenful every frame
  const rowsAtEnd = "{ rows: document.querySelectorAll('.song-row').length }";
  const sweep = await inPage(sweepScript(".tracks-scroll", "s.clientHeight * 8", rowsAtEnd));
  report("scroll top to bottom (8 screens a frame)", `${sweep.frames} frames, longest ${ms(sweep.max)}, ${sweep.rows} rows in the DOM at the end`);
  // as a scroll-bar thumb dragged fast: the whole list in 60 frames, each a
  // jump of about 1,700 rows
  const fast = await inPage(sweepScript(".tracks-scroll", "Math.ceil((s.scrollHeight - s.clientHeight) / 60)", rowsAtEnd));
  report("scroll top to bottom in 60 frames", `${fast.frames} frames, longest ${ms(fast.max)}, ${fast.rows} rows in the DOM at the end`);

  // ---- the same with the real mouse: the wheel, then the scroll bar's
  // thumb dragged from top to bottom in 3 s
  await query("document.querySelector('.tracks-scroll').scrollTop = 0");
  const win = await desktop.windowOf(processesOf(desktop, "vantorin")[0]);
  await query("window.__pointer = null; addEventListener('mousemove', (e) => (window.__pointer = { x: e.clientX, y: e.clientY }), true);");
  await desktop.xdotool("mousemove", "--window", win, "600", "400");
  await sleep(50);
  await desktop.xdotool("mousemove_relative", "1", "1");
  const seen = await waitFor("the pointer in the page", () => query("return window.__pointer"), 5000, 50);
  const { stdout: location } = await desktop.xdotool("getmouselocation", "--shell");
  const at = Object.fromEntries(location.trim().split("\n").map((l) => l.split("=")));
  const offset = { x: Number(at.X) - seen.x, y: Number(at.Y) - seen.y };
  await framesStart();
  for (let i = 0; i < 10; i++) await desktop.xdotool("click", "--repeat", "30", "--delay", "8", "5");
  report("mouse wheel, 300 steps down: longest frame", ms(await framesStop()));

  await query("document.querySelector('.tracks-scroll').scrollTop = 0");
  const bar = await query(
    `const r = document.querySelector('.tracks-scroll').getBoundingClientRect();
     return { x: r.right - 4, top: r.top + 6, bottom: r.bottom - 4 };`,
  );
  const sx = Math.round(bar.x + offset.x);
  await desktop.xdotool("mousemove", String(sx), String(Math.round(bar.top + offset.y)));
  await desktop.xdotool("mousedown", "1");
  await framesStart();
  const steps = 100;
  for (let k = 1; k <= steps; k++) {
    const y = bar.top + ((bar.bottom - bar.top) * k) / steps;
    await desktop.xdotool("mousemove", String(sx), String(Math.round(y + offset.y)));
    await sleep(30);
  }
  await desktop.xdotool("mouseup", "1");
  await sleep(500);
  const dragged = await query(
    "const s = document.querySelector('.tracks-scroll'); return { end: s.scrollTop + s.clientHeight >= s.scrollHeight - 2, last: [...document.querySelectorAll('.song-row .song-title')].pop()?.textContent };",
  );
  report("scroll bar dragged top to bottom in 3 s: longest frame", `${ms(await framesStop())} (reached the end: ${dragged.end})`);

  // ---- a click on a row plays it
  await query("document.querySelector('.tracks-scroll').scrollTop = 54 * 40000");
  await sleep(300);
  const click = await inPage(
    `const row = document.querySelectorAll('.song-row')[5];
     const title = row.querySelector('.song-title').textContent;
     const t0 = performance.now();
     row.click();
     const sync = performance.now() - t0;
     for (;;) {
       await new Promise((r) => requestAnimationFrame(() => r()));
       if (document.querySelector('.player-bar .player-title')?.textContent === title) return { sync, shown: performance.now() - t0, title };
       if (performance.now() - t0 > 60000) return { sync, shown: -1, title };
     }`,
  );
  report("click on a row: script of the click", ms(click.sync));
  report("click on a row: playing (player bar and queue show it)", ms(click.shown));
  const queueLength = await inPage(
    `await new Promise((r) => setTimeout(r, 500));
     return document.querySelector('.queue-list').scrollHeight / document.querySelector('.queue-row').offsetHeight;`,
  );
  report("queue length (rows by scroll height)", Math.round(queueLength));
  memory("playing from Tracks");

  // ---- Next with the 100,000-song queue
  const nexts = [];
  for (let i = 0; i < 5; i++) {
    await framesStart();
    const next = await inPage(
      `const before = document.querySelector('.player-bar .player-title').textContent;
       const button = document.querySelector('.player-bar button[title=Next]');
       const t0 = performance.now();
       button.click();
       const sync = performance.now() - t0;
       for (;;) {
         await new Promise((r) => requestAnimationFrame(() => r()));
         if (document.querySelector('.player-bar .player-title').textContent !== before) return { sync, shown: performance.now() - t0 };
       }`,
    );
    nexts.push({ ...next, frame: await framesStop() });
    await sleep(400);
  }
  report("Next, 100,000-song queue: script of the click", nexts.map((n) => n.sync.toFixed(1)).join(", ") + " ms");
  report("Next: longest frame", nexts.map((n) => Math.round(n.frame)).join(", ") + " ms");
  report("Next: next song shown", nexts.map((n) => Math.round(n.shown)).join(", ") + " ms");

  // ---- browsing every view; leaving Tracks
  for (const label of ["Albums", "Artists", "Home", "Favorites", "Tracks", "Albums"]) {
    await framesStart();
    const switched = await navigate(label);
    await sleep(label === "Tracks" ? 4000 : 1500);
    report(`to ${label}: first frame after the click`, `${ms(switched)}, longest frame meanwhile ${ms(await framesStop())}`);
    memory(label);
  }
  // the artists grid top to bottom
  await navigate("Artists");
  await waitFor("the artists grid", () => query("return document.querySelector('.artist-card') !== null"), 60000, 100);
  const artists = await inPage(sweepScript(".content", "s.clientHeight * 2", "{ cards: document.querySelectorAll('.artist-card').length }"));
  report("artists grid top to bottom (2 screens a frame)", `${artists.frames} frames, longest ${ms(artists.max)}, ${artists.cards} cards in the DOM`);
  memory("Artists scrolled");

  // ---- tracks view again: the list of the first visit, then the pages
  const stored = await inPage(
    `const t0 = performance.now();
     [...document.querySelectorAll('.sidebar .nav-item')].find((e) => e.textContent.trim() === 'Tracks').click();
     for (;;) {
       await new Promise((r) => requestAnimationFrame(() => r()));
       if (document.querySelector('.song-row')) return performance.now() - t0;
     }`,
  );
  report("tracks view again (the list kept in memory, then the pages): first rows", ms(stored));
  await sleep(4000);
  memory("Tracks again");

  // ---- the queue and the playing song survive a reload and a restart
  const shown = await query("return document.querySelector('.player-bar .player-title').textContent");
  await waitFor("a session save", () => query(
    "const s = JSON.parse(localStorage.getItem('vantorin.session') || 'null'); return s && s.songs[s.index].title === arguments[0];",
    shown), 20000, 200);
  const used = await query("let n = 0; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); n += k.length + localStorage.getItem(k).length; } return n;");
  report("local storage in use", `${Math.round(used / 1024)} KiB`);
  // The demo songs last seconds: the song playing is read in the same turn
  // of the page's script as the reload starts, so the song cannot move on
  // in between.
  const playing = await query(
    "const title = document.querySelector('.player-bar .player-title').textContent; location.reload(); return title;");
  await waitFor("the player bar after the reload", () =>
    query("return document.querySelector('.player-bar .player-title')?.textContent === arguments[0]", playing), 60000, 200)
    .catch(reportRestored);
  await desktop.quitDriver();
  driver = await desktop.startDriver();
  await driver.get(APP_URL);
  await waitFor("the player bar after the restart", () =>
    query("return document.querySelector('.player-bar .player-title')?.textContent === arguments[0]", playing), 60000, 200)
    .catch(reportRestored);
  const restored = await invokeInPage(driver, "player_status", {});
  assert.equal(restored.ok, true);
  report("after reload and restart", `"${playing}" still current, engine active: ${restored.value.active}`);
  report("web process, highest seen", `${Math.round(peakMB)} MB`);
  report("web process, highest sampled in each step",
    [...stepPeaks].map(([where, mb]) => `${where.replace(/^after /, "")} ${Math.round(mb)}`).join(", ") + " MB");
  report(`web process, highest sampled every ${SAMPLE_MS} ms`, `${Math.round(sampledPeak.mb)} MB (in the step ${sampledPeak.during})`);
} finally {
  clearInterval(sampler);
  await desktop.stop();
}
console.log("\n" + results.map(([a, b]) => `| ${a} | ${b} |`).join("\n"));
