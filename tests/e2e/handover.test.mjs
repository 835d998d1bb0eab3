// The player bar and the desktop's media controls against the song that
// really sounds, around loads that fail or stall: a gapless hand-over while
// a newly chosen song loads and then fails is named as it happens, the song
// chosen with "Play next" meanwhile follows the song that sounds, and no
// song plays twice; the media controls say neither "Playing" nor a moving
// position while a download stalls, and name the song the bar names when
// the next song is refused.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";

import { Desktop, callInPage, sleep, waitFor } from "./lib/harness.mjs";
import { pageOffset, realClick } from "./lib/pointer.mjs";
import { signIn } from "./lib/large-catalogue.mjs";
import * as albums from "./lib/albums.mjs";

const APP_URL = "app://localhost/index.html";
const LONG = 45000;
// Streams the test server holds back: Hover's sends nothing and is cut after
// 4.5 s; First Light's (8 s of MP3 at 192 kbit/s) stops after 40,000 bytes,
// about 1.6 s of sound, and stays open; Cider Blues' is cut at once.
const SERVER_ARGS = [
  "--cut-stream", "song-09:0:4500",
  "--stall-stream", "song-01:40000",
  "--cut-stream", "song-06:0",
];
// The songs that may sound in the hand-over, by their length in seconds:
// what the engine plays is told apart by how long each of its songs lasts.
const LENGTHS = { "Carrier Wave": 5, "Noise Floor": 4, Wingbeat: 6, Updraft: 8, Hover: 20 };
// How late the bar may name the song that sounds: one status poll of the
// page (250 ms) and generous room for a loaded machine.
const BAR_LAG_MS = 1200;
// A bar read may come a moment before the sample's own status answer.
const BAR_LEAD_MS = 300;
const SAMPLE_MS = 100;

/** Splits the samples into the stretches the engine held one song: one
 *  play and one count of its hand-overs, while active. Each stretch gets the
 *  song whose length fits how far it played before the next one began. */
function soundingStretches(samples) {
  const stretches = [];
  let open = null;
  for (const s of samples) {
    const key = s.st?.active ? `${s.st.playId}/${s.st.playAdvanced}` : null;
    if (open && open.key === key) {
      open.samples.push(s);
      continue;
    }
    if (open) open.end = s.t;
    open = key ? { key, start: s.t, samples: [s] } : null;
    if (open) stretches.push(open);
  }
  for (const stretch of stretches) {
    const last = stretch.samples.at(-1);
    stretch.reached = Math.max(...stretch.samples.map((s) => s.st.positionSecs));
    if (stretch.end === undefined) continue;
    // it ended between the last sample in it and the first after it
    const low = last.st.positionSecs - 0.3;
    const high = last.st.positionSecs + (stretch.end - last.t) / 1000 + 0.3;
    const fits = Object.entries(LENGTHS).filter(([, secs]) => secs >= low && secs <= high);
    const middle = (low + high) / 2;
    fits.sort((a, b) => Math.abs(a[1] - middle) - Math.abs(b[1] - middle));
    stretch.song = fits[0]?.[0] ?? `? (${low.toFixed(1)}–${high.toFixed(1)} s)`;
  }
  return stretches;
}

/** The runs of samples whose bar named a song that did not sound from
 *  BAR_LAG_MS before them to BAR_LEAD_MS after: the bar named `bar` while
 *  `sounds` sounded, from `from` to `until` ms. */
function barMisnamings(samples, stretches) {
  const soundingAt = (t) => stretches.find((s) => t >= s.start && (s.end === undefined || t < s.end))?.song;
  const runs = [];
  let open = null;
  for (const s of samples) {
    const sounds = soundingAt(s.t);
    const near = new Set(
      samples.filter((o) => o.t >= s.t - BAR_LAG_MS && o.t <= s.t + BAR_LEAD_MS).map((o) => soundingAt(o.t)),
    );
    if (!sounds || near.has(s.title)) {
      open = null;
    } else if (open && open.bar === s.title && open.sounds === sounds) {
      open.until = s.t;
    } else {
      open = { bar: s.title, sounds, from: s.t, until: s.t };
      runs.push(open);
    }
  }
  return runs;
}

/** One line a sample, for a failure's message. */
const traceLine = (s) =>
  `${String(s.t).padStart(6)} ms  bar ${JSON.stringify(s.title)}${s.loading ? " (loading)" : ""} ${s.button}` +
  `  engine ${s.st ? `play ${s.st.playId}+${s.st.playAdvanced} ${s.st.positionSecs.toFixed(2)} s${s.st.active ? "" : " idle"}${s.st.paused ? " paused" : ""}` : "?"}` +
  `  queue [${s.queue}] at ${JSON.stringify(s.activeRow)}${s.toast ? `  toast ${JSON.stringify(s.toast)}` : ""}`;

describe("hand-overs and the media controls around failing loads", () => {
  const desktop = new Desktop();
  let server;
  let driver;
  let offset;
  // each step starts its own songs with a click, so one that fails leaves
  // the others something to tell
  const step = it;

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const status = () => callInPage(driver, "player_status", {});
  const bar = () =>
    query(`const b = document.querySelector('.player-bar');
           const round = b.querySelector('.btn-round');
           return {
             title: b.querySelector('.player-title')?.textContent ?? null,
             button: round?.title ?? null,
             loadingSign: round?.querySelector('.spinner') !== null,
             elapsed: b.querySelector('.player-seek .time')?.textContent ?? null,
           };`);
  const toastOf = (start) =>
    waitFor(`a toast "${start}…"`, async () => {
      const t = await query("return document.querySelector('.toast')?.textContent ?? null");
      return t?.startsWith(start) ? t : null;
    }, LONG, 50);
  /** What the desktop's media controls say: status, position in seconds
   *  and title, in one read. */
  async function mediaControls() {
    const { stdout } = await desktop.exec("playerctl", "-p", "vantorin", "metadata", "--format",
      "{{status}}\t{{position}}\t{{xesam:title}}");
    const [state, micros, title] = stdout.replace(/\n$/, "").split("\t");
    return { status: state, positionSecs: Number(micros) / 1e6, title };
  }
  /** Reads the media controls until `ok` holds for a reading; resolves with
   *  it, or fails naming the last one. */
  async function mediaControlsUntil(what, ok, timeoutMs) {
    let last;
    try {
      return await waitFor(`the media controls to ${what}`, async () => {
        last = await mediaControls();
        return ok(last) ? last : null;
      }, timeoutMs, 100);
    } catch (e) {
      throw new Error(`${e.message}; they said ${JSON.stringify(last)}`);
    }
  }
  const clickText = (selector, text) => albums.clickText(driver, selector, text);
  const openAlbum = (name) => albums.openAlbum(driver, name);
  const rowPoint = (title) => albums.rowPoint(driver, title, offset);
  const clickRow = async (title, button = "1") =>
    desktop.xdotool("mousemove", ...(await rowPoint(title)), "click", button);
  async function setSwitch(label, on) {
    await query("document.querySelector('.sidebar-settings').click()");
    const toggle = await waitFor(`the switch ${label}`, () =>
      query(`return document.querySelector('.toggle[aria-label="${label}"]')`), LONG, 100);
    if ((await toggle.getAttribute("aria-checked")) !== String(on)) await toggle.click();
    await waitFor(`${label} ${on ? "on" : "off"}`, async () => (await toggle.getAttribute("aria-checked")) === String(on),
      LONG, 100);
  }
  /** Plays `title` of the open album with a real click; resolves with the
   *  engine's status once it sounds. */
  async function playRow(title) {
    const before = await status();
    await clickRow(title);
    return waitFor(`${title} to play`, async () => {
      const st = await status();
      const b = await bar();
      return st.plays > before.plays && st.active && !st.paused && b.title === title && b.button === "Pause" ? st : null;
    }, LONG, 50);
  }

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    server = await desktop.startTestServer(SERVER_ARGS);
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
    await signIn(driver, server.url);
    offset = await pageOffset(desktop, driver);
    // songs hand over with a hard cut, and nothing is added at a list's end
    await setSwitch("Seamless transitions", false);
    await setSwitch("Autoplay similar songs", false);
  });
  after(() => desktop.stop());

  step("names the song that sounds through a hand-over while a new song loads and fails, and plays none twice", async () => {
    // Signals: Carrier Wave (5 s), Noise Floor (4 s)
    await openAlbum("Signals");
    await playRow("Carrier Wave");
    // paused while Kestrel is opened, so that its end is still to come
    await realClick(desktop, driver, ".player-bar .btn-round", { offset });
    await waitFor("the pause", async () => (await status()).paused, LONG, 50);
    await openAlbum("Kestrel");

    // the bar, the queue panel and the engine, read together in the page
    await query(`
      const rec = { samples: [], on: true };
      window.__sampler = rec;
      const t0 = performance.now();
      const text = (selector) => document.querySelector(selector)?.textContent ?? null;
      (async () => {
        while (rec.on) {
          let st = null;
          try { st = await window.__VANTORIN__.invoke("player_status", {}); } catch {}
          const round = document.querySelector('.player-bar .btn-round');
          rec.samples.push({
            t: Math.round(performance.now() - t0),
            st: st && { playId: st.playId, playAdvanced: st.playAdvanced, positionSecs: st.positionSecs,
                        active: st.active, paused: st.paused, failed: st.failed },
            title: text('.player-bar .player-title'),
            button: round?.title ?? null,
            loading: document.querySelector('.player-title-line .spinner') !== null,
            queue: [...document.querySelectorAll('.queue-row .song-title')].map((e) => e.textContent).join(', '),
            activeRow: text('.queue-row.song-row-active .song-title'),
            toast: text('.toast'),
          });
          await new Promise((r) => setTimeout(r, ${SAMPLE_MS}));
        }
      })();`);
    try {
      await handOverDuringFailingLoad();
    } finally {
      await query("window.__sampler.on = false");
    }
  });

  async function handOverDuringFailingLoad() {
    const failedBefore = (await status()).failed;
    await realClick(desktop, driver, ".player-bar .btn-round", { offset });
    await waitFor("Carrier Wave 1.5 s before its end", async () => {
      const st = await status();
      return !st.paused && st.positionSecs >= 3.5;
    }, LONG, 20);
    // Hover's stream is cut after 4.5 s; Wingbeat is chosen meanwhile
    await clickRow("Hover");
    await waitFor("Hover to load", () => query("return document.querySelector('.player-title-line .spinner') !== null"),
      5000, 50);
    await clickRow("Wingbeat", "3");
    await realClick(desktop, driver, ".context-menu .context-item", { text: "Play next", offset });
    const chosenDuringLoad = (await status()).failed === failedBefore;
    // the media controls follow the hand-over too (checked once the trace
    // is in, which tells more when the bar is wrong as well)
    const toldHandOver = await mediaControlsUntil("name Noise Floor playing",
      (m) => m.title === "Noise Floor" && m.status === "Playing", 6000).catch((e) => e);

    assert.match(await toastOf("Could not play Hover"), /^Could not play Hover: \S/);
    // the list runs out after what the engine lines up
    await waitFor("the end of the queue", async () => {
      const st = await status();
      const b = await bar();
      return !st.active && b.button === "Play" && !b.loadingSign;
    }, 60000, 100);
    await sleep(600);
    const samples = await query("return window.__sampler.samples");
    const stretches = soundingStretches(samples);
    const trace = () =>
      `stretches: ${stretches.map((s) => `${s.song} ${s.start}–${s.end} ms (to ${s.reached.toFixed(2)} s)`).join("; ")}\n` +
      samples.map(traceLine).join("\n");
    const gaps = samples.slice(1).map((s, i) => s.t - samples[i].t);
    console.log(`${trace().split("\n")[0]}\nsamples: ${samples.length}, longest gap ${Math.max(...gaps)} ms`);
    assert.ok(chosenDuringLoad, "Wingbeat was chosen after Hover's load had failed: too slow to test anything");

    // what sounded: each song once, in the order the lists gave; and the
    // bar named each song once it sounded, and never one that did not
    assert.deepEqual(
      { sounded: stretches.map((s) => s.song), barWrong: barMisnamings(samples, stretches) },
      { sounded: ["Carrier Wave", "Noise Floor", "Wingbeat"], barWrong: [] },
      trace(),
    );
    const failedAt = samples.find((s) => s.st?.failed > failedBefore)?.t;
    const handOver = stretches[1];
    assert.ok(failedAt !== undefined && handOver.start < failedAt,
      `Noise Floor should begin to sound while Hover loads: began at ${handOver.start} ms, failure at ${failedAt} ms`);
    assert.ok(samples.some((s) => s.loading && s.title === "Noise Floor" && s.t < failedAt),
      `Noise Floor was not named while Hover loaded\n${trace()}`);
    for (const stretch of stretches) {
      const named = samples.find((s) => s.t >= stretch.start && s.title === stretch.song);
      assert.ok(named && named.t - stretch.start <= BAR_LAG_MS,
        `${stretch.song} named ${named ? named.t - stretch.start : "never"} ms after it began to sound\n${trace()}`);
    }
    // the list that came back holds the song chosen after the one that
    // sounded, and the queue panel marks the song the bar names
    const settled = samples.filter((s) => s.t > failedAt && !s.loading);
    assert.ok(settled.length > 0);
    for (const s of settled) {
      assert.equal(s.queue, "Carrier Wave, Noise Floor, Wingbeat", traceLine(s));
      assert.equal(s.activeRow, s.title, traceLine(s));
    }
    assert.ok(!(toldHandOver instanceof Error), String(toldHandOver));
    const atEnd = await mediaControls();
    assert.equal(atEnd.title, "Wingbeat");
    assert.notEqual(atEnd.status, "Playing");
  }

  step("tells the media controls that a song whose download stalls does not play, and holds its position", async () => {
    // Glass Horizons: First Light's download stops after about 1.6 s of sound
    await openAlbum("Glass Horizons");
    await playRow("First Light");
    // while it sounds the media controls say so
    await mediaControlsUntil("name First Light playing", (m) => m.title === "First Light" && m.status === "Playing", 5000);

    const waiting = await waitFor("the engine to wait for the download", async () => {
      const st = await status();
      return st.waiting ? st : null;
    }, LONG, 50);
    await waitFor("the loading sign", async () => (await bar()).loadingSign, 5000, 50);
    // once the bar shows it, the media controls follow within a poll or two
    const first = await mediaControlsUntil("stop saying Playing", (m) => m.status !== "Playing", 2000);
    const reads = [first];
    for (let i = 0; i < 12; i++) {
      await sleep(250);
      const [m, b, st] = await Promise.all([mediaControls(), bar(), status()]);
      assert.ok(b.loadingSign && st.waiting, `still waiting: ${JSON.stringify({ b, st })}`);
      assert.equal(m.title, b.title);
      reads.push(m);
    }
    console.log(`media controls while the download stalls: ${reads.map((m) => `${m.status} ${m.positionSecs.toFixed(2)}`).join(", ")}`);
    assert.deepEqual(reads.filter((m) => m.status === "Playing"), []);
    const positions = reads.map((m) => m.positionSecs);
    assert.ok(Math.max(...positions) - Math.min(...positions) < 0.3, `the position moved: ${positions}`);
    assert.ok(Math.abs(positions[0] - waiting.positionSecs) < 1, `stands at ${positions[0]}, the engine waits at ${waiting.positionSecs}`);
  });

  step("names the refused next song on the media controls as the bar does, not playing", async () => {
    // Orchard Sessions: Morning Brass, Low Branches (7 s), Cider Blues
    // (refused)
    await openAlbum("Orchard Sessions");
    const started = await playRow("Low Branches");
    await mediaControlsUntil("name Low Branches playing", (m) => m.title === "Low Branches" && m.status === "Playing", 5000);

    assert.match(await toastOf("Could not play Cider Blues"), /^Could not play Cider Blues: \S/);
    const st = await status();
    assert.ok(st.failed > started.failed && !st.active, JSON.stringify(st));
    const stopped = await waitFor("the bar to show Cider Blues stopped", async () => {
      const b = await bar();
      return b.title === "Cider Blues" && !b.loadingSign ? b : null;
    }, 5000, 50);
    assert.deepEqual(stopped, { title: "Cider Blues", button: "Play", loadingSign: false, elapsed: "0:00" });
    const told = await mediaControlsUntil("name Cider Blues", (m) => m.title === "Cider Blues", 2000);
    assert.notEqual(told.status, "Playing");
    // it stays so
    await sleep(1000);
    const later = await mediaControls();
    assert.equal(later.title, "Cider Blues");
    assert.notEqual(later.status, "Playing");
    assert.ok(later.positionSecs < 0.3, `position ${later.positionSecs}`);
    assert.deepEqual(await bar(), stopped);
  });
});
