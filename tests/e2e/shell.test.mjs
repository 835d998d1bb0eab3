// The real program end to end: its window and page under WebDriver, the
// bridge's answers and refusals, and the tray icon over D-Bus.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Desktop, invokeInPage, saveArtifact, takeScreenshot, waitFor, sleep } from "./lib/harness.mjs";

const APP_URL = "app://localhost/index.html";

// The processes started by `parent`.
const childPids = (parent) =>
  readdirSync("/proc").filter((name) => {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent;
    } catch {
      return false;
    }
  });

describe("window and bridge (WebDriver)", () => {
  const desktop = new Desktop();
  let driver;

  before(async () => {
    await desktop.start();
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
  });
  after(() => desktop.stop());

  it("opens the window titled Vantorin and mounts the page", async () => {
    assert.equal(await driver.getTitle(), "Vantorin");
    await waitFor("the page to mount", () =>
      driver.executeScript("return document.getElementById('root').childElementCount > 0"),
    );
    const { stdout } = await desktop.xdotool("search", "--name", "^Vantorin$");
    assert.ok(stdout.trim().length > 0, "no X window named Vantorin");
    // Two animation frames so the screenshot shows the mounted page.
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    const path = saveArtifact("main-window.png", await takeScreenshot(driver));
    console.log(`screenshot: ${path}`);
  });

  it("exposes the bridge before page scripts and answers a real command", async () => {
    const shape = await driver.executeScript(
      `const v = window.__VANTORIN__;
       return [typeof v.invoke, typeof v.listen, typeof v.convertFileSrc,
               v.convertFileSrc("al-1 b/c?d", "art")];`,
    );
    assert.deepEqual(shape, ["function", "function", "function", "art://localhost/al-1%20b%2Fc%3Fd"]);
    const status = await invokeInPage(driver, "player_status", {});
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.deepEqual(status.keys, [
      "positionSecs", "paused", "ended", "active", "advanced", "plays", "failed", "failure",
      "playId", "failedPlayId", "waiting", "cut", "playAdvanced",
    ]);
    assert.equal(status.value.active, false);
  });

  it("answers an unknown command with the not-found text", async () => {
    const r = await invokeInPage(driver, "nd_nope", {});
    assert.equal(r.ok, false);
    assert.equal(r.type, "string");
    assert.equal(r.error, "Command nd_nope not found");
    const cased = await invokeInPage(driver, "Player_status", {});
    assert.equal(cased.error, "Command Player_status not found");
  });

  it("answers a wrong argument with the invalid-args text", async () => {
    const r = await invokeInPage(driver, "player_set_volume", { volume: "loud" });
    assert.equal(r.ok, false);
    assert.equal(r.type, "string");
    assert.match(r.error, /^invalid args `volume` for command `player_set_volume`: /);
    const missing = await invokeInPage(driver, "player_set_volume", {});
    assert.equal(
      missing.error,
      "invalid args `volume` for command `player_set_volume`: command player_set_volume missing required key volume",
    );
  });

  it("grants the front end's window actions and refuses the rest", async () => {
    const version = await driver.executeAsyncScript(
      "const done = arguments[0]; window.__VANTORIN__.getVersion().then(done, (e) => done('error: ' + e));",
    );
    assert.equal(version, "0.3.5");
    const titled = await driver.executeAsyncScript(
      "const done = arguments[0]; window.__VANTORIN__.setTitle('Vantorin — test').then(() => done('ok'), (e) => done('error: ' + e));",
    );
    assert.equal(titled, "ok");
    const { stdout } = await desktop.xdotool("search", "--name", "^Vantorin — test$");
    assert.ok(stdout.trim().length > 0, "the window title did not change");
    await driver.executeAsyncScript(
      "const done = arguments[0]; window.__VANTORIN__.setTitle('Vantorin').then(done, done);",
    );

    const exit = await invokeInPage(driver, "__process/exit", { code: 3 });
    assert.equal(exit.ok, false);
    assert.equal(exit.type, "string");
    assert.equal(exit.error, "permission denied: process:exit is not allowed for this window");
    const resize = await invokeInPage(driver, "__window/set-size", { width: 10, height: 10 });
    assert.match(resize.error, /^permission denied: /);
    const file = await driver.executeAsyncScript(
      "const done = arguments[0]; window.__VANTORIN__.openUrl('file:///etc/passwd').then(() => done('opened'), (e) => done(e));",
    );
    assert.match(file, /^permission denied: /);
  });

  it("maximises on a double click in a drag region and through the bridge", async () => {
    const { stdout } = await desktop.xdotool("search", "--name", "^Vantorin");
    const wid = stdout.trim().split("\n").pop();
    const maximised = async () => (await desktop.windowState(wid)).includes("_NET_WM_STATE_MAXIMIZED_VERT");
    assert.equal(await maximised(), false);
    const region = await driver.executeScript(
      `const bar = document.createElement("div");
       bar.setAttribute("data-drag-region", "");
       bar.style.cssText = "position:fixed;left:300px;top:300px;width:200px;height:40px;z-index:99999";
       document.body.appendChild(bar);
       return bar;`,
    );
    await driver.actions().doubleClick(region).perform();
    await waitFor("the window to maximise", maximised, 5000);
    await driver.executeAsyncScript(
      "const done = arguments[0]; window.__VANTORIN__.toggleMaximize().then(done, done);",
    );
    await waitFor("the window to restore", async () => !(await maximised()), 5000);
    await driver.executeScript("document.querySelector('[data-drag-region]').remove()");
  });

  it("delivers native events to listeners until they unlisten", async () => {
    await driver.executeScript(
      `window.__heard = [];
       window.__unlisten = window.__VANTORIN__.listen("media-control",
         (e) => window.__heard.push([e.event, e.payload]));`,
    );
    const mpris = ["--dest", "org.mpris.MediaPlayer2.vantorin", "--object-path",
      "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Player.PlayPause"];
    // The Now Playing thread emits the event from its own thread.
    await waitFor("the media controls", () => desktop.gdbus(...mpris).then(() => true), 10000);
    const heard = await waitFor("the event", async () => {
      const h = await driver.executeScript("return window.__heard");
      return h.length > 0 && h;
    });
    assert.deepEqual(heard[0], ["media-control", "toggle"]);
    const count = heard.length;
    await driver.executeScript("window.__unlisten()");
    await desktop.gdbus(...mpris);
    await sleep(300);
    assert.equal((await driver.executeScript("return window.__heard")).length, count);
  });

  it("keeps pages of other origins away from the native side", async () => {
    // Navigating the window elsewhere is refused.
    await driver.manage().setTimeouts({ pageLoad: 1500 });
    await driver.get("data:text/html,<title>elsewhere</title><p>x</p>").catch(() => {});
    await driver.manage().setTimeouts({ pageLoad: 15000 });
    assert.equal(await driver.getCurrentUrl(), APP_URL);
    assert.equal(await driver.getTitle(), "Vantorin");

    // A frame of another origin never runs, so it cannot call.
    const framed = await driver.executeAsyncScript(`
      const done = arguments[0];
      let heard = "nothing";
      window.addEventListener("message", (e) => { heard = String(e.data); });
      const frame = document.createElement("iframe");
      frame.src = "data:text/html,<script>window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({c:'player_status',a:{}})).then(t=>parent.postMessage('answered '+t,'*'),e=>parent.postMessage('failed','*'))<\\/script>";
      document.body.appendChild(frame);
      setTimeout(() => { frame.remove(); done(heard); }, 1000);`);
    assert.ok(!framed.startsWith("answered"), framed);

    // A script that reaches the message channel without the bridge's token
    // (such as a frame of the page) is refused too.
    const direct = await driver.executeAsyncScript(`
      const done = arguments[0];
      window.webkit.messageHandlers.ipc
        .postMessage(JSON.stringify({ t: "guess", c: "player_status", a: {} }))
        .then((t) => done("answered " + t), (e) => done("refused " + e.message));`);
    assert.equal(direct, "refused IPC call refused: only the application's own page may call");

    // The page's own calls still work afterwards.
    const status = await invokeInPage(driver, "player_status", {});
    assert.equal(status.ok, true);
  });
});

describe("without the web extension", () => {
  const desktop = new Desktop();
  let driver;

  before(async () => {
    await desktop.start({ windowManager: false });
    // The extension's folder cannot be made: a file stands where it goes.
    writeFileSync(join(desktop.env.XDG_RUNTIME_DIR, "dev.quenbrook.vantorin"), "");
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
  });
  after(() => desktop.stop());

  it("answers the per-frame calls and the status through the program instead", async () => {
    const trace = desktop.ipcTrace();
    const tracedBefore = trace().length;
    const status = await invokeInPage(driver, "player_status", {});
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.deepEqual(status.keys, [
      "positionSecs", "paused", "ended", "active", "advanced", "plays", "failed", "failure",
      "playId", "failedPlayId", "waiting", "cut", "playAdvanced",
    ]);
    assert.deepEqual(await invokeInPage(driver, "viz_samples", {}), { ok: true, value: { bytes: 0 }, keys: [] });
    const spectrum = await invokeInPage(driver, "viz_spectrum", { bands: 72 });
    assert.deepEqual(spectrum.value, { bytes: 4 * 72 });
    // The page's own status poll may arrive between these calls: what counts
    // is that each of them reached the program, in the order made.
    const arrived = trace().slice(tracedBefore);
    let next = 0;
    for (const name of ["player_status", "viz_samples", "viz_spectrum"]) {
      next = arrived.indexOf(name, next) + 1;
      assert.ok(next > 0, `${name} did not reach the program: ${JSON.stringify(arrived)}`);
    }
  });
});

describe("tray icon and process (no automation)", () => {
  const desktop = new Desktop();

  before(() => desktop.start());
  after(() => desktop.stop());

  it("opens at 1280x800, keeps the minimum size, survives SIGPIPE, restores from the tray and quits with 0", async () => {
    const app = desktop.launch();
    const tray = await desktop.trayName(app.pid);
    const wid = await desktop.windowOf(app.pid);

    // Mesa stays in software here (as without a GPU): the web process draws
    // with its renderer while the program keeps it (and its LLVM) out of its
    // own memory, and says nothing about the driver it did not load.
    const mapsDriver = (pid) => /\/dri\/\w+_dri\.so|libLLVM/.test(readFileSync(`/proc/${pid}/maps`, "utf8"));
    await waitFor("the web process to load its OpenGL driver", () => childPids(app.pid).some(mapsDriver), 20000);
    assert.equal(mapsDriver(app.pid), false, "the program loaded Mesa's driver");
    assert.doesNotMatch(app.stderrText, /libGL|libEGL|MESA/);

    const geometry = async () => {
      const { stdout } = await desktop.xdotool("getwindowgeometry", wid);
      const [, w, h] = stdout.match(/Geometry: (\d+)x(\d+)/);
      return [Number(w), Number(h)];
    };
    // The X window holds GTK's own frame around the page (a few pixels of
    // border, or the shadow under a compositor); the page's own size is
    // checked in window.test.mjs.
    const [outerW, outerH] = await geometry();
    const frame = [outerW - 1280, outerH - 800];
    assert.ok(frame[0] === frame[1] && frame[0] >= 0 && frame[0] <= 120, `frame ${frame}`);
    const outer = (w, h) => `${w + frame[0]}x${h + frame[1]}`;
    // Resizable, but never below 960x600.
    await desktop.xdotool("windowsize", wid, ...outer(1000, 700).split("x"));
    await waitFor("the window to become 1000x700", async () => (await geometry()).join("x") === outer(1000, 700), 5000);
    await desktop.xdotool("windowsize", wid, "300", "200");
    await waitFor("the window to stop at 960x600", async () => (await geometry()).join("x") === outer(960, 600), 5000);

    // SIGPIPE does not end the program.
    process.kill(app.pid, "SIGPIPE");
    await sleep(200);
    assert.equal(app.exitCode, null, "SIGPIPE ended the program");

    // Minimise, then the tray's left click (Activate) brings it back.
    await desktop.xdotool("windowminimize", "--sync", wid);
    await waitFor("the window to be minimised", async () =>
      (await desktop.windowState(wid)).includes("_NET_WM_STATE_HIDDEN"),
    );
    await desktop.gdbus("--dest", tray, "--object-path", "/StatusNotifierItem",
      "--method", "org.kde.StatusNotifierItem.Activate", "5", "5");
    await waitFor("the window to come back", async () => {
      const state = await desktop.windowState(wid);
      return !state.includes("_NET_WM_STATE_HIDDEN") && state.includes("Normal");
    });
    const { stdout: active } = await desktop.xdotool("getactivewindow");
    assert.equal(active.trim(), wid);
    // Painted several times by now, without keeping a shared-memory pool
    // for the X server.
    assert.doesNotMatch(readFileSync(`/proc/${app.pid}/maps`, "utf8"), /\/SYSV/);

    // The menu as a tray host reads it; "Quit" ends the program with 0.
    const { stdout: layout } = await desktop.gdbus("--dest", tray, "--object-path", "/MenuBar",
      "--method", "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "[]");
    const items = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']+)'>/g)].map((m) => [Number(m[1]), m[2]]);
    assert.deepEqual(items.map(([, label]) => label), ["Show Vantorin", "Quit"]);
    const quitId = items[1][0];
    // The program ends at once, so the call itself may get no reply.
    await desktop.gdbus("--dest", tray, "--object-path", "/MenuBar",
      "--method", "com.canonical.dbusmenu.Event", "--", String(quitId), "clicked", "<int32 0>", "0")
      .catch(() => {});
    const { code, signal } = await Promise.race([
      app.exited,
      sleep(10000).then(() => ({ code: "still running" })),
    ]);
    assert.equal(signal, null);
    assert.equal(code, 0);
  });
});

describe("one program per data folder (no automation)", () => {
  const desktop = new Desktop();

  before(() => desktop.start());
  after(() => desktop.stop());

  const xprop = async (...args) => (await desktop.exec("xprop", ...args)).stdout;
  const activeWindow = async () => (await desktop.xdotool("getactivewindow")).stdout.trim();
  // The topmost of the window manager's windows, as xdotool names windows.
  const topWindow = async () => {
    const ids = (await xprop("-root", "_NET_CLIENT_LIST_STACKING")).match(/0x[0-9a-f]+/g);
    return String(Number(ids.at(-1)));
  };
  const viewable = async (wid) => (await desktop.exec("xwininfo", "-id", wid)).stdout.includes("Map State: IsViewable");
  const inFront = async (wid) =>
    (await activeWindow()) === wid && (await topWindow()) === wid && (await viewable(wid)) &&
    !(await desktop.windowState(wid)).includes("_NET_WM_STATE_HIDDEN");

  // Starts the program again on the first folder; it must end by itself
  // with 0, having started nothing of its own.
  const startAgain = async (env = {}) => {
    const later = desktop.launch([], { env });
    const ended = await Promise.race([later.exited, sleep(15000).then(() => ({ code: "still running" }))]);
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(later.stderrText, "");
    assert.ok(!desktop.registrations.some((name) => name.includes(`-${later.pid}-`)), "it made a tray icon");
  };

  it("brings the running window to the front from behind another, minimised or hidden; another folder runs on its own", async () => {
    const first = desktop.launch();
    await desktop.trayName(first.pid);
    const wid = await desktop.windowOf(first.pid);

    const other = desktop.launch([], { profile: "other-profile" });
    await desktop.trayName(other.pid);
    const otherWid = await desktop.windowOf(other.pid);
    await waitFor("the other folder's window in front", () => inFront(otherWid));

    await startAgain({ DESKTOP_STARTUP_ID: "e2e-launcher/vantorin/1" });
    await waitFor("the window in front", () => inFront(wid), 5000);
    // The launcher's feedback is handed to the window that answered.
    assert.match(await xprop("-id", wid, "_NET_STARTUP_ID"), /= "e2e-launcher\/vantorin\/1"/);

    await desktop.xdotool("windowminimize", "--sync", wid);
    await waitFor("the window to be minimised", async () =>
      (await desktop.windowState(wid)).includes("_NET_WM_STATE_HIDDEN"));
    await startAgain();
    await waitFor("the window shown again in front", () => inFront(wid), 5000);

    await desktop.xdotool("windowunmap", "--sync", wid);
    assert.equal(await viewable(wid), false);
    await startAgain();
    await waitFor("the hidden window shown again in front", () => inFront(wid), 5000);

    assert.equal(first.exitCode, null);
    assert.equal(other.exitCode, null);
    assert.doesNotMatch(first.stderrText + other.stderrText, /Unexpected reply/);
  });
});
