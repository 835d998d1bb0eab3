// A user's journey through the real program against the Subsonic test
// server: sign in through the form, find and create playlists, play a song
// from an album into a private PulseAudio sink, come back signed in from the
// keyring after a restart, and log out again.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";

import {
  Desktop, invokeInPage, saveArtifact, stepsInOrder, subsonic as subsonicCall, takeScreenshot, waitFor, sleep, webdriver,
} from "./lib/harness.mjs";

const APP_URL = "app://localhost/index.html";
const { By, Key } = webdriver;

// Generous: under a loaded CI machine with sanitizers everything is slow.
const LONG = 45000;

describe("user journey: sign in, browse, play, restart, log out", () => {
  const desktop = new Desktop();
  let server;
  let driver;
  let pausedAt;
  // Each step builds on the one before.
  const step = stepsInOrder(it);

  const subsonic = (endpoint, params) => subsonicCall(server.url, endpoint, params);

  // The first element matching `selector` whose text (trimmed) is `text`.
  const byText = (selector, text) =>
    driver.executeScript(
      `const [selector, text] = arguments;
       return [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) || null;`,
      selector,
      text,
    );
  const waitForText = (selector, text, timeoutMs = LONG) =>
    waitFor(`"${text}" in ${selector}`, () => byText(selector, text), timeoutMs, 100);
  const query = (script, ...args) => driver.executeScript(script, ...args);
  const exists = (selector) => query("return document.querySelector(arguments[0]) !== null", selector);
  const status = async () => {
    const r = await invokeInPage(driver, "player_status", {});
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.value;
  };
  const screenshot = async (name) => {
    // Two animation frames, so that the picture shows the latest DOM.
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    console.log(`screenshot: ${saveArtifact(name, await takeScreenshot(driver))}`);
  };
  // Resolves with the sources once every image matching `selector` that lies
  // in the window (lazy images elsewhere never load) has decoded with a size.
  const imagesLoaded = (selector) =>
    waitFor(
      `images ${selector} to load`,
      () =>
        query(
          `const imgs = [...document.querySelectorAll(arguments[0])].filter((i) => {
             const r = i.getBoundingClientRect();
             return r.width > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight;
           });
           return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0)
             ? imgs.map((i) => i.src) : null;`,
          selector,
        ),
      LONG,
      100,
    );
  const keyringEntry = () => desktop.secretLookup({ server: server.url, username: "admin" });

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    server = await desktop.startTestServer();
    await subsonic("createPlaylist", { name: "Road Trip", songId: "song-06" });
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
  });
  after(() => desktop.stop());

  step("signs in through the form and lists and creates playlists", async () => {
    const form = await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), LONG);
    const inputs = await form.findElements(By.css("input"));
    assert.equal(inputs.length, 3);
    const [serverField, userField, passwordField] = inputs;
    for (const field of inputs) assert.equal(await field.getAttribute("value"), "");
    // Surrounding spaces and trailing slashes are not part of the address.
    await serverField.sendKeys(` ${server.url}// `);
    await userField.sendKeys("admin");
    const submit = await form.findElement(By.css("button[type=submit]"));
    // A mistyped password is refused with the server's own words; the
    // fields keep what was typed.
    await passwordField.sendKeys("admni");
    await submit.click();
    const refusal = await waitFor("the refusal", () =>
      query("return document.querySelector('.login-error')?.textContent"), LONG, 100);
    assert.equal(refusal, "server error: Wrong username or password");
    assert.equal(await passwordField.getAttribute("value"), "admni");
    await passwordField.clear();
    await passwordField.sendKeys("admin");
    await submit.click();

    await waitForText(".sidebar .nav-playlist .pl-name", "Road Trip");
    assert.equal(await exists(".login-card"), false);
    const count = await query(
      `return [...document.querySelectorAll('.nav-playlist')]
         .find((e) => e.title === 'Road Trip').querySelector('.pl-count').textContent`,
    );
    assert.equal(count, "1");
    // Web storage keeps the address and user only; the password is in the keyring.
    const stored = JSON.parse(await query("return localStorage.getItem('vantorin.login')"));
    assert.deepEqual(stored, { server: server.url, username: "admin" });
    assert.equal(await waitFor("the password in the keyring", keyringEntry, LONG, 100), "admin");
    const art = await imagesLoaded(".album-row img.cover, .nav-playlist img.pl-thumb");
    assert.ok(art.every((src) => src.startsWith("art://")), art.join(" "));
    await screenshot("journey-signed-in.png");

    await (await driver.findElement(By.css(".nav-add"))).click();
    const nameField = await waitFor("the create form", () => query("return document.querySelector('.nav-create input')"));
    assert.equal(await query("return document.activeElement === document.querySelector('.nav-create input')"), true);
    await nameField.sendKeys("Night Drive", Key.ENTER);
    // Created, listed, and shown at once.
    await waitForText(".nav-playlist.nav-item-active .pl-name", "Night Drive");
    await waitFor("the playlist's view", () =>
      query("return document.querySelector('.content h2')?.firstChild?.textContent === 'Night Drive'"), LONG, 100);
    assert.equal(await exists(".nav-create"), false);
    const names = (await subsonic("getPlaylists")).playlists.playlist.map((p) => p.name).sort();
    assert.deepEqual(names, ["Night Drive", "Road Trip"]);
    assert.equal(
      (await query("return [...document.querySelectorAll('.nav-playlist .pl-name')].map((e) => e.textContent)")).length,
      2,
    );
  });

  step("opens an album, plays a song into PulseAudio and pauses it", async () => {
    await (await waitForText(".sidebar .nav-item", "Albums")).click();
    await (await waitForText(".album-grid .album-card .album-name", "Orchard Sessions")).click();
    await waitForText(".album-view .album-header h2", "Orchard Sessions");
    const covers = await imagesLoaded(".album-view .album-header img.cover");
    assert.ok(covers.every((src) => src.startsWith("art://")), covers.join(" "));
    const rows = await query("return [...document.querySelectorAll('.album-view .track-title')].map((e) => e.textContent)");
    assert.deepEqual(rows, ["Morning Brass", "Low Branches", "Cider Blues"]);
    await screenshot("journey-album.png");

    const recording = desktop.record();
    // Let parec connect before the song starts.
    await waitFor("the recorder", () => recording.bytes() > 0, 10000);
    const row = await query(
      `return [...document.querySelectorAll('.album-view .track-row')]
         .find((r) => r.querySelector('.track-title').textContent === 'Cider Blues')`,
    );
    await row.click();

    const first = await waitFor(
      "playback to start",
      async () => {
        const s = await status();
        return s.active && !s.paused && s.positionSecs > 0.5 && s;
      },
      LONG,
      100,
    );
    await waitFor(
      "the position to advance",
      async () => (await status()).positionSecs >= first.positionSecs + 1,
      10000,
      100,
    );
    await waitForText(".player-bar .player-title", "Cider Blues");
    await waitForText(".album-view .song-row-active .track-title", "Cider Blues");
    const thumbs = await imagesLoaded(".player-bar img.player-art");
    assert.ok(thumbs[0].startsWith("art://"), thumbs[0]);
    // The window's own title (not the page's) names the song.
    const windowTitle = await waitFor("the window title", async () => {
      const { stdout } = await desktop.xdotool("search", "--name", "^Cider Blues", "getwindowname");
      return stdout.trim();
    }, 10000, 100);
    assert.equal(windowTitle, "Cider Blues – The Brass Orchard · Vantorin");
    await screenshot("journey-playing.png");

    // The sink's monitor carries the song: well above the noise floor.
    const samples = await recording.stop();
    let peak = 0;
    let loud = 0;
    for (const v of samples) {
      const a = Math.abs(v);
      if (a > peak) peak = a;
      if (a > 1000) loud++;
    }
    console.log(`captured ${samples.length / 2} frames, peak ${peak}, ${loud} samples above 1000`);
    assert.ok(samples.length > 44100, `only ${samples.length / 2} frames captured`);
    assert.ok(peak > 3000, `peak ${peak}: the capture is silent`);
    assert.ok(loud > 4410, `only ${loud} samples above 1000`);

    const pause = await waitFor("the pause button", () =>
      query("return document.querySelector('.player-bar .btn-round[title=Pause]')"), LONG, 100);
    await pause.click();
    const paused = await waitFor("the pause", async () => {
      const s = await status();
      return s.paused && s;
    }, LONG, 100);
    await waitFor("the play button", () => exists(".player-bar .btn-round[title=Play]"), LONG, 100);
    // the render the output was in when the pause came still ends, and the
    // position with it; from then on it stands still
    await sleep(400);
    const settled = await status();
    await sleep(400);
    const later = await status();
    assert.equal(later.paused, true);
    assert.ok(settled.positionSecs - paused.positionSecs < 0.2,
      `position ran on after the pause: ${paused.positionSecs} → ${settled.positionSecs}`);
    assert.ok(Math.abs(later.positionSecs - settled.positionSecs) < 0.001,
      `position moved while paused: ${settled.positionSecs} → ${later.positionSecs}`);
    pausedAt = settled.positionSecs;
  });

  step("answers the per-frame calls and the status inside the web process, as the native commands do", async () => {
    // Paused, so the engine's ring and status stand still. Raw-byte
    // arguments (and band counts beyond 2^53) take the ordinary way to the
    // native commands; everything else of these three goes to our web
    // extension.
    const trace = desktop.ipcTrace();
    const before = trace().length;
    const r = await driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        const v = window.__VANTORIN__;
        const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, "0")).join("");
        const raw = new Uint8Array(0);
        done({
          samples: [hex(await v.invoke("viz_samples", {})), hex(await v.invoke("viz_samples", raw))],
          spectrum: [hex(await v.invoke("viz_spectrum", { bands: 1000 })),
                     hex(await v.invoke("viz_spectrum", { bands: 2 ** 60 }))],
          status: [JSON.stringify(await v.invoke("player_status")),
                   JSON.stringify(await v.invoke("player_status", raw))],
          bars: (await v.invoke("viz_spectrum", { bands: 72 })).byteLength,
        });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined, r.error);
    assert.ok(r.samples[0].length >= 2 * 4 * 2048, `only ${r.samples[0].length / 8} samples`);
    assert.equal(r.samples[0], r.samples[1]);
    assert.equal(r.spectrum[0].length, 2 * 4 * 256);
    assert.equal(r.spectrum[0], r.spectrum[1]);
    assert.ok(/[1-9a-f]/.test(r.spectrum[0]), "a silent spectrum");
    assert.equal(r.status[0], r.status[1]);
    assert.equal(JSON.parse(r.status[0]).paused, true);
    assert.equal(r.bars, 4 * 72);
    // Of the seven calls, only the three with arguments the fast path leaves
    // alone reached the program.
    const arrived = trace().slice(before).filter((name) => ["viz_samples", "viz_spectrum", "player_status"].includes(name));
    assert.deepEqual(arrived.sort(), ["player_status", "viz_samples", "viz_spectrum"]);
  });

  step("comes back signed in from the keyring after a restart", async () => {
    // The session is saved every 5 s (closing the window does not save it):
    // wait for the save that has the song paused.
    const session = await waitFor("the session save", async () => {
      const saved = JSON.parse(await query("return localStorage.getItem('vantorin.session')"));
      return saved?.songs?.[saved.index]?.id === "song-06" && Math.abs(saved.position - pausedAt) < 0.05 && saved;
    }, LONG, 200);
    const savedPosition = session.position;
    await desktop.quitDriver();
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
    let sawLogin = false;
    await waitFor(
      "the library after the restart",
      async () => {
        const [login, sidebar] = await query(
          "return [document.querySelector('.login-card') !== null, document.querySelector('.sidebar') !== null]",
        );
        sawLogin ||= login;
        return sidebar;
      },
      LONG,
      50,
    );
    assert.equal(sawLogin, false, "the sign-in form was shown");
    const loaded = await invokeInPage(driver, "credentials_load", { server: server.url, username: "admin" });
    assert.deepEqual(loaded.ok && loaded.value, "admin");
    await waitForText(".sidebar .nav-playlist .pl-name", "Night Drive");
    // The queue comes back paused where the last save left it.
    await waitForText(".player-bar .player-title", "Cider Blues");
    await waitFor("the play button", () => exists(".player-bar .btn-round[title=Play]"), LONG, 100);
    const restored = await waitFor("the restored song", async () => {
      const s = await status();
      return s.active && s;
    }, LONG, 100);
    assert.equal(restored.paused, true);
    assert.ok(Math.abs(restored.positionSecs - savedPosition) < 0.1,
      `restored at ${restored.positionSecs}, saved at ${savedPosition}`);
  });

  step("logs out from the settings page and forgets the password", async () => {
    await (await waitFor("the settings entry", () => query("return document.querySelector('.sidebar-settings')"))).click();
    await (await waitForText(".content button", "Log out")).click();
    const form = await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), LONG);
    assert.equal(await exists(".sidebar"), false);
    const values = await query("return [...arguments[0].querySelectorAll('input')].map((i) => i.value)", form);
    // Pre-filled from the login still in memory.
    assert.deepEqual(values.slice(0, 2), [server.url, "admin"]);
    assert.equal(await query("return localStorage.getItem('vantorin.login')"), null);
    await waitFor("the keyring entry to go", async () => (await keyringEntry()) === null, LONG, 100);
    const loaded = await invokeInPage(driver, "credentials_load", { server: server.url, username: "admin" });
    assert.deepEqual(loaded, { ok: true, value: null, keys: null });
  });
});
