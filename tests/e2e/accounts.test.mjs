// Accounts and start-up in the real program: signing out of one server and
// into another never puts a row of the first server's library on screen; a
// saved server that is down at start leads to the sign-in form at once, with
// the reason, and signing in through it once the server is back brings the
// saved queue and song back; a saved server that does not answer shows whom
// the program is connecting to, with a way to the form.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";

import { Desktop, invokeInPage, saveArtifact, stepsInOrder, takeScreenshot, waitFor, sleep, webdriver } from "./lib/harness.mjs";

const APP_URL = "app://localhost/index.html";
const { By } = webdriver;
const LONG = 45000;
// Names a library view shows for its rows and cards.
const NAMES = ".song-title, .track-title, .album-name, .pl-name";

describe("accounts and start-up", () => {
  const desktop = new Desktop();
  let first;
  let second;
  let driver;
  const firstNames = new Set();
  let savedSession;
  const step = stepsInOrder(it);

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const exists = (selector) => query("return document.querySelector(arguments[0]) !== null", selector);
  const byText = (selector, text) =>
    query(
      `const [selector, text] = arguments;
       return [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) || null;`,
      selector,
      text,
    );
  const waitForText = (selector, text) => waitFor(`"${text}" in ${selector}`, () => byText(selector, text), LONG, 100);
  const screenshot = async (name) => {
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    console.log(`screenshot: ${saveArtifact(name, await takeScreenshot(driver))}`);
  };
  const invoke = async (command, args = {}) => {
    const r = await invokeInPage(driver, command, args);
    assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
    return r.value;
  };
  // Every song title, album and artist name the signed-in server lists.
  const libraryNames = async () => {
    const names = new Set();
    for (let offset = 0; ; offset += 500) {
      const page = await invoke("nd_get_songs", { offset, size: 500 });
      for (const s of page) names.add(s.title);
      if (page.length < 500) break;
    }
    for (const a of await invoke("nd_get_albums", { listType: "alphabeticalByName", offset: 0, size: 500 })) names.add(a.name);
    for (const a of await invoke("nd_get_artists", {})) names.add(a.name);
    return names;
  };

  async function signIn(url) {
    const form = await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), LONG);
    const [serverField, userField, passwordField] = await form.findElements(By.css("input"));
    for (const [field, value] of [[serverField, url], [userField, "admin"], [passwordField, "admin"]]) {
      await field.clear();
      await field.sendKeys(value);
    }
    await (await form.findElement(By.css("button[type=submit]"))).click();
    await waitFor("the library screens", () => exists(".sidebar"), LONG, 100);
  }

  async function logOut() {
    await (await waitFor("the settings entry", () => query("return document.querySelector('.sidebar-settings')"))).click();
    await (await waitForText(".content button", "Log out")).click();
    await waitFor("the sign-in form", () => exists(".login-card"), LONG, 100);
  }

  // Opens each library view and waits until it has its rows or cards.
  async function browse() {
    const views = [
      ["Tracks", ".tracks .song-row"],
      ["Albums", ".album-grid .album-card"],
      ["Artists", ".artist-card"],
      ["Home", ".album-row .album-card"],
    ];
    for (const [label, filled] of views) {
      await (await waitForText(".sidebar .nav-item", label)).click();
      await waitFor(`the ${label} view`, async () =>
        (await exists(filled)) && !(await exists(".content p.center")), LONG, 100);
      // the stored copy is written once the reply is in
      await sleep(800);
    }
  }

  before(async () => {
    await desktop.start();
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    // Two servers of the same demo library; only the first has synthetic
    // songs, albums and artists of its own.
    [first, second] = await Promise.all([
      desktop.startTestServer(["--synthetic", "400"], { data: "first" }),
      desktop.startTestServer([], { data: "second" }),
    ]);
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
  });
  after(() => desktop.stop());

  step("signs in to the first server and keeps copies of its library", async () => {
    await signIn(first.url);
    await browse();
    for (const name of await libraryNames()) firstNames.add(name);
    await logOut();
  });

  step("signed in to the second server, never shows a row of the first", async () => {
    // Everything any library view puts on screen from here on.
    await query(`
      window.__seen = new Set();
      const note = (e) => {
        if (!(e instanceof Element)) return;
        for (const n of [e, ...e.querySelectorAll(arguments[0])]) if (n.matches(arguments[0])) window.__seen.add(n.textContent.trim());
      };
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.type === "characterData") note(r.target.parentElement);
          else { note(r.target); r.addedNodes.forEach(note); }
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`, NAMES);
    await signIn(second.url);
    await browse();
    const secondNames = await libraryNames();
    const firstOnly = [...firstNames].filter((n) => !secondNames.has(n));
    assert.ok(firstOnly.length > 100, `only ${firstOnly.length} names are the first server's own`);
    const seen = new Set(await query("return [...window.__seen]"));
    assert.ok([...seen].some((n) => secondNames.has(n)), "the observer saw none of the second library");
    assert.deepEqual(firstOnly.filter((n) => seen.has(n)), []);
  });

  step("plays a song of the second server, whose session is saved", async () => {
    await (await waitForText(".sidebar .nav-item", "Albums")).click();
    await (await waitForText(".album-grid .album-card .album-name", "Orchard Sessions")).click();
    // the album's long song, so that it is still playing when paused
    const row = await waitFor("the album's songs", () =>
      query(`return [...document.querySelectorAll('.album-view .track-row')]
               .find((r) => r.querySelector('.track-title').textContent === 'Cider Blues') || null`), LONG, 100);
    await row.click();
    await waitForText(".player-bar .player-title", "Cider Blues");
    await waitFor("playback", async () => (await invoke("player_status")).positionSecs > 1, LONG, 100);
    await (await waitFor("the pause button", () =>
      query("return document.querySelector('.player-bar .btn-round[title=Pause]')"), LONG, 100)).click();
    await waitFor("the pause", async () => (await invoke("player_status")).paused, LONG, 100);
    // A render already under way when the pause came still moves the
    // position once: the save is compared with where the song stands now.
    await waitFor("the session save", async () => {
      const saved = JSON.parse(await query("return localStorage.getItem('vantorin.session')"));
      const now = await invoke("player_status");
      return saved?.songs?.[saved.index]?.title === "Cider Blues" && now.paused &&
        Math.abs(saved.position - now.positionSecs) < 0.05;
    }, LONG, 200);
  });

  step("with the saved server down at start, shows the form with the reason, and keeps the session", async () => {
    savedSession = await query("return localStorage.getItem('vantorin.session')");
    await desktop.quitDriver();
    second.child.kill("SIGTERM");
    await new Promise((r) => (second.child.exitCode !== null ? r() : second.child.once("exit", r)));
    driver = await desktop.startDriver();
    const started = Date.now();
    await driver.get(APP_URL);
    const why = await waitFor("the reason on the form", () =>
      query("return document.querySelector('.login-card .login-error')?.textContent"), LONG, 20);
    const shownAfter = Date.now() - started;
    console.log(`sign-in form with its reason ${shownAfter} ms after the page was asked for`);
    assert.ok(why.startsWith(`Could not reach ${second.url}: `), why);
    await screenshot("accounts-server-down.png");
    // the saves of the next seconds leave the saved queue alone
    await sleep(6000);
    assert.equal(await query("return localStorage.getItem('vantorin.session')"), savedSession);
  });

  step("once the server is back, signing in through the form brings back the queue and the song", async () => {
    second = await desktop.startTestServer(["--port", String(second.port)], { data: "second" });
    const form = await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), LONG);
    const values = await query("return [...arguments[0].querySelectorAll('input')].map((i) => i.value)", form);
    assert.deepEqual(values, [second.url, "admin", "admin"]);
    await (await form.findElement(By.css("button[type=submit]"))).click();
    const saved = JSON.parse(savedSession);
    await waitForText(".player-bar .player-title", "Cider Blues");
    await waitFor("the play button", () => exists(".player-bar .btn-round[title=Play]"), LONG, 100);
    const queue = await waitFor("the queue panel", async () => {
      const titles = await query("return [...document.querySelectorAll('.queue-panel .queue-row .song-title')].map((e) => e.textContent)");
      return titles.length > 0 && titles;
    }, LONG, 100);
    assert.deepEqual(queue, saved.songs.map((s) => s.title));
    const restored = await waitFor("the restored song", async () => {
      const s = await invoke("player_status");
      return s.active && s;
    }, LONG, 100);
    assert.equal(restored.paused, true);
    assert.ok(Math.abs(restored.positionSecs - saved.position) < 0.1,
      `restored at ${restored.positionSecs}, saved at ${saved.position}`);
    await screenshot("accounts-session-restored.png");
  });

  step("with a saved server that does not answer, says whom it connects to and offers the form", async () => {
    const silent = createServer(() => {});
    await new Promise((r) => silent.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${silent.address().port}`;
    try {
      await invoke("credentials_save", { server: url, username: "admin", password: "admin" });
      await query("localStorage.setItem('vantorin.login', JSON.stringify({ server: arguments[0], username: 'admin' }))", url);
      await desktop.quitDriver();
      driver = await desktop.startDriver();
      const started = Date.now();
      await driver.get(APP_URL);
      const text = await waitFor("the connecting screen", () =>
        query("return document.querySelector('.boot-connecting')?.textContent"), LONG, 20);
      const shownAfter = Date.now() - started;
      console.log(`connecting screen ${shownAfter} ms after the page was asked for`);
      assert.ok(text.includes(`Connecting to ${url} as admin…`), text);
      await sleep(600);
      await screenshot("accounts-connecting.png");
      await (await waitForText(".boot-connecting button", "Sign in with the form")).click();
      const values = await waitFor("the form", () =>
        query("return [...document.querySelectorAll('.login-card input')].map((i) => i.value)"), 5000, 50);
      assert.deepEqual(values.slice(0, 2), [url, "admin"]);
    } finally {
      silent.close();
    }
  });
});
