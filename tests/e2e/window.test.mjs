// The window as a user meets it, driven by real X pointer and key events
// (xdotool) rather than events made by script: one title bar (no frame of
// the window manager) that drags, maximises and resizes; equaliser sliders
// that follow the pointer; and a layout that fits 960x600 and 1280x800 in
// every theme and view. WebDriver only reads the page and navigates.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { Desktop, artifactsDir, callInPage, saveArtifact, stepsInOrder, waitFor, sleep } from "./lib/harness.mjs";
import { decodePng } from "./lib/png.mjs";

const run = promisify(execFile);
const APP_URL = "app://localhost/index.html";
const LONG = 45000;
const SIZES = [[960, 600], [1280, 800]];
const THEMES = ["dark", "ultradark", "premium"];

describe("one title bar, equaliser sliders and layout, with real X input", () => {
  const desktop = new Desktop();
  const tracePath = join(desktop.root, "ipc-trace");
  let server;
  let driver;
  let wid;
  // Screen position of the page's top-left corner, from a real pointer move.
  let origin = [0, 0];
  const step = stepsInOrder(it);

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const xdo = (...args) => desktop.xdotool(...args.map(String));
  const xprop = async (...names) => (await run("xprop", ["-id", wid, ...names], { env: desktop.env })).stdout;
  const outerGeometry = async () => {
    const { stdout } = await xdo("getwindowgeometry", wid);
    const [, x, y] = stdout.match(/Position: (-?\d+),(-?\d+)/).map(Number);
    const [, w, h] = stdout.match(/Geometry: (\d+)x(\d+)/).map(Number);
    return { x, y, w, h };
  };
  const pageSize = () => query("return [innerWidth, innerHeight]");
  const waitForPageSize = (w, h) =>
    waitFor(`the page to be ${w}x${h}`, async () => (await pageSize()).join("x") === `${w}x${h}`, 10000, 100);
  const maximised = async () => {
    const state = await xprop("_NET_WM_STATE");
    return state.includes("_NET_WM_STATE_MAXIMIZED_VERT") && state.includes("_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  const rectOf = (target) =>
    query(
      `const e = typeof arguments[0] === "string" ? document.querySelector(arguments[0]) : arguments[0];
       const r = e.getBoundingClientRect();
       return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };`,
      target,
    );
  // Finds where the page lies on the screen: the pointer is moved into the
  // window and the page reports where it saw it.
  const calibrate = async () => {
    const g = await outerGeometry();
    const [mx, my] = [Math.round(g.x + g.w / 2), Math.round(g.y + g.h / 2)];
    const seen = async (sx, sy) => {
      await query("window.__pointerAt = null");
      await xdo("mousemove", sx, sy);
      return waitFor("the page to see the pointer", () => query("return window.__pointerAt"), 5000, 50);
    };
    // Two different points, so that the page sees a move even when the
    // pointer already was at the first one.
    await seen(mx - 7, my - 7);
    const [cx, cy] = await seen(mx, my);
    origin = [mx - cx, my - cy];
  };
  // Sizes the window so that the page is w×h, and finds it on the screen again.
  const resizePageTo = async (w, h) => {
    const g = await outerGeometry();
    const [pw, ph] = await pageSize();
    await xdo("windowsize", wid, g.w - pw + w, g.h - ph + h);
    await waitForPageSize(w, h);
    await calibrate();
  };
  // Sizes the window itself (its frame included) to w×h.
  const resizeWindowTo = async (w, h) => {
    await xdo("windowsize", wid, w, h);
    await waitFor(`the window to be ${w}x${h}`, async () => {
      const g = await outerGeometry();
      return g.w === w && g.h === h;
    }, 10000, 100);
    await sleep(300);
    await calibrate();
  };
  const toScreen = (x, y) => [Math.round(origin[0] + x), Math.round(origin[1] + y)];
  const pointerTo = (x, y) => xdo("mousemove", ...toScreen(x, y));
  const clickAt = async (x, y) => {
    await pointerTo(x, y);
    await xdo("click", 1);
  };
  const clickOn = async (target) => {
    await query(
      `const e = typeof arguments[0] === "string" ? document.querySelector(arguments[0]) : arguments[0];
       e.scrollIntoView({ block: "nearest", inline: "nearest" });`,
      target,
    );
    const r = await rectOf(target);
    await clickAt(r.left + r.width / 2, r.top + r.height / 2);
  };
  const byText = (selector, text) =>
    query(
      `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) || null;`,
      selector,
      text,
    );
  const waitForText = (selector, text) => waitFor(`"${text}" in ${selector}`, () => byText(selector, text), LONG, 100);
  const traced = (command) =>
    existsSync(tracePath)
      ? readFileSync(tracePath, "utf8").split("\n").filter((l) => l.endsWith(` ${command}`)).length
      : 0;
  const screenshot = async (name) => {
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    return saveArtifact(name, await driver.takeScreenshot());
  };

  before(async () => {
    // room for a window of 1920x1080
    await desktop.start({ screen: "2048x1280" });
    // The saved password goes to an unlocked keyring; without one the
    // keyring's own password prompt would cover the window.
    await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
    server = await desktop.startTestServer();
    desktop.env.VANTORIN_IPC_TRACE = tracePath;
    driver = await desktop.startDriver();
    await driver.get(APP_URL);
    await query(
      `addEventListener("mousemove", (e) => { window.__pointerAt = [e.clientX, e.clientY]; }, true);`,
    );
    // The search ignores case, so GTK's hidden leader window "vantorin"
    // matches too: take the big one.
    const { stdout } = await xdo("search", "--sync", "--onlyvisible", "--name", "^Vantorin$");
    for (const id of stdout.trim().split("\n")) {
      wid = id;
      if ((await outerGeometry()).w >= 960) break;
    }
    await xdo("windowactivate", "--sync", wid);

    // Signed in with real clicks and keys too: every input of this suite
    // comes through the X server.
    await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), LONG);
    await calibrate();
    for (const [index, text] of [[0, server.url], [1, "admin"], [2, "admin"]]) {
      const field = await query("return document.querySelectorAll('.login-card input')[arguments[0]]", index);
      await waitFor(`field ${index} to hold what was typed`, async () => {
        await clickOn(field);
        await xdo("key", "ctrl+a", "BackSpace");
        await xdo("type", "--delay", 20, text);
        return (await query("return arguments[0].value", field)) === text;
      }, LONG, 100);
    }
    await xdo("key", "Return");
    await waitFor("the library", () => query("return document.querySelector('.sidebar') !== null"), LONG, 100);
  });
  after(() => desktop.stop());

  step("has no frame of the window manager: the page's title bar is the only one", async () => {
    // GTK asks the window manager for no decorations (Motif hints: flags
    // with the decorations bit, decorations 0) and openbox adds no frame.
    const motif = (await xprop("_MOTIF_WM_HINTS")).match(/= (.+)$/m);
    assert.ok(motif, "no _MOTIF_WM_HINTS on the window");
    const [flags, , decorations] = motif[1].split(",").map((v) => Number(v.trim()));
    assert.ok(flags & 2, `Motif hints do not set decorations: ${motif[1]}`);
    assert.equal(decorations, 0, `Motif decorations ${motif[1]}`);
    assert.match(await xprop("_NET_FRAME_EXTENTS"), /= 0, 0, 0, 0/);
    assert.deepEqual(await pageSize(), [1280, 800]);
    await calibrate();
    const g = await outerGeometry();
    // Only GTK's own thin frame (or shadow) lies around the page, and the
    // title bar is at the page's very top.
    assert.ok(origin[1] - g.y <= 60 && origin[0] - g.x <= 60, `page at ${origin}, window at ${g.x},${g.y}`);
    const bar = await rectOf(".titlebar");
    assert.equal(bar.top, 0);
    assert.equal(bar.height, 36);
    const buttons = await query("return [...document.querySelectorAll('.titlebar .win-btn')].map((b) => b.title)");
    assert.deepEqual(buttons, ["Minimize", "Maximize", "Close"]);
  });

  step("moves by its title bar, maximises on a double click there and on its button", async () => {
    const start = await outerGeometry();
    const drag = await rectOf(".titlebar-drag");
    const [x, y] = [drag.left + drag.width / 2, drag.top + drag.height / 2];
    await pointerTo(x, y);
    // Moving at once, before the page's request can have reached the shell:
    // the window still ends where the pointer took it.
    await xdo("mousedown", 1);
    for (let i = 1; i <= 12; i++) {
      await xdo("mousemove", ...toScreen(x + i * 7.5, y + i * 2.5));
      await sleep(50);
    }
    await xdo("mouseup", 1);
    // The window manager follows the pointer: the window ends where the
    // pointer took it (kept clear of the screen's bottom edge, where
    // openbox resists).
    await waitFor("the window to move with the pointer", async () => {
      const g = await outerGeometry();
      return Math.abs(g.x - start.x - 90) <= 2 && Math.abs(g.y - start.y - 30) <= 2;
    }, 5000, 100);
    await calibrate();

    const screen = (await run("xdpyinfo", [], { env: desktop.env })).stdout.match(/dimensions:\s+(\d+)x(\d+)/);
    await pointerTo(x, y);
    await sleep(600); // no double click with the drag's last press
    await xdo("click", "--repeat", 2, "--delay", 80, 1);
    await waitFor("the window to maximise", maximised, 5000, 100);
    await waitFor("the page to fill the screen", async () => (await pageSize())[0] === Number(screen[1]), 5000, 100);
    await calibrate();
    const bar = await rectOf(".titlebar-drag");
    await pointerTo(bar.left + 40, bar.top + bar.height / 2);
    await sleep(600);
    await xdo("click", "--repeat", 2, "--delay", 80, 1);
    await waitFor("the window to restore", async () => !(await maximised()), 5000, 100);
    await waitForPageSize(1280, 800);
    await calibrate();

    await clickOn(".titlebar .win-btn[title=Maximize]");
    await waitFor("the Maximize button to maximise", maximised, 5000, 100);
    await calibrate();
    await clickOn(".titlebar .win-btn[title=Maximize]");
    await waitFor("the Maximize button to restore", async () => !(await maximised()), 5000, 100);
    await waitForPageSize(1280, 800);
    await calibrate();
  });

  step("resizes from its edges, never below 960x600", async () => {
    // Every edge on the screen.
    await xdo("windowmove", "--sync", wid, 20, 20);
    const g = await outerGeometry();
    const dragFrom = async (sx, sy, dx, dy) => {
      [sx, sy] = [Math.round(sx), Math.round(sy)];
      await xdo("mousemove", sx, sy);
      await xdo("mousedown", 1);
      for (let i = 1; i <= 5; i++) {
        await xdo("mousemove", Math.round(sx + (dx * i) / 5), Math.round(sy + (dy * i) / 5));
        await sleep(30);
      }
      await xdo("mouseup", 1);
    };
    // The right edge: the outermost pixel column of the window.
    await dragFrom(g.x + g.w - 1, g.y + g.h / 2, -120, 0);
    await waitForPageSize(1160, 800);
    // The bottom-right corner, both ways at once.
    let now = await outerGeometry();
    await dragFrom(now.x + now.w - 1, now.y + now.h - 1, -100, -80);
    await waitForPageSize(1060, 720);
    // The left edge, far past the minimum: the window stops at 960 wide and
    // its right edge stays where it was.
    now = await outerGeometry();
    await dragFrom(now.x, now.y + now.h / 2, 400, 0);
    await waitForPageSize(960, 720);
    const after = await outerGeometry();
    assert.equal(after.x + after.w, now.x + now.w);
    // The bottom edge, far past the minimum.
    await dragFrom(after.x + after.w / 2, after.y + after.h - 1, 0, -400);
    await waitForPageSize(960, 600);
    await calibrate();
  });

  step("an equaliser band follows the pointer from -12 at the bottom to +12 at the top", async () => {
    await clickOn(".sidebar-settings");
    await waitFor("the equaliser", () => query("return document.querySelector('.eq-bands') !== null"), LONG, 100);
    await query("document.querySelector('.eq-bands').scrollIntoView({ block: 'center' })");
    await sleep(200);
    await clickOn(".eq-head-actions .toggle");
    await waitFor("the equaliser to switch on", () =>
      query("return !document.querySelector('.eq-bands').classList.contains('eq-disabled')"), 5000, 50);

    const band = 4; // "500"
    const box = `.eq-band:nth-child(${band + 1}) .eq-slider-box`;
    const shown = () => query(`return document.querySelector('.eq-band:nth-child(${band + 1}) .eq-db').textContent`);
    const r = await rectOf(box);
    assert.ok(r.height >= 110 && r.width <= 30, `the slider is ${r.width}x${r.height}, not upright`);
    const x = r.left + r.width / 2;
    const eqSetBefore = traced("eq_set");

    // Press at the bottom end of the track and drag to the top end.
    await pointerTo(x, r.bottom - 2);
    await xdo("mousedown", 1);
    await waitFor("-12 at the bottom", async () => (await shown()) === "-12", 5000, 50);
    const seen = ["-12"];
    for (let y = r.bottom - 12; y > r.top; y -= 10) {
      await pointerTo(x, y);
      await sleep(60);
      seen.push(await shown());
    }
    await pointerTo(x, r.top + 2);
    await waitFor("+12 at the top", async () => (await shown()) === "+12", 5000, 50);
    await xdo("mouseup", 1);
    seen.push("+12");
    const values = seen.map(Number);
    for (let i = 1; i < values.length; i++) {
      assert.ok(values[i] >= values[i - 1], `the gain went down while dragging up: ${seen.join(" ")}`);
    }
    assert.ok(new Set(values).size >= 8, `too few steps on the way: ${seen.join(" ")}`);

    const stored = JSON.parse(await query("return localStorage.getItem('vantorin.eq')"));
    assert.equal(stored.enabled, true);
    assert.deepEqual(stored.gains, [0, 0, 0, 0, 12, 0, 0, 0, 0, 0]);
    // Every step reached the native side as its own eq_set.
    const sent = await waitFor("the eq_set calls", () => {
      const n = traced("eq_set") - eqSetBefore;
      return n >= new Set(values).size - 1 && n;
    }, 5000, 100);
    console.log(`drag: ${seen.join(" ")}; ${sent} eq_set calls`);

    // A click on the track sets the gain at that height; the thumb's travel
    // is the track less one thumb, so allow one step either way.
    await clickAt(x, r.top + r.height * 0.75);
    const clicked = await waitFor("the click to set a gain", async () => {
      const v = Number(await shown());
      return v !== 12 && String(v);
    }, 5000, 50);
    assert.ok(Math.abs(Number(clicked) + 6) <= 1, `a click a quarter up the track gave ${clicked}`);
    // And the keys move it one step.
    await xdo("key", "Up");
    await waitFor("Up to add 1", async () => Number(await shown()) === Number(clicked) + 1, 5000, 50);
    await xdo("key", "Down", "Down");
    await waitFor("Down to take 1", async () => Number(await shown()) === Number(clicked) - 1, 5000, 50);
    const after = JSON.parse(await query("return localStorage.getItem('vantorin.eq')"));
    assert.equal(after.gains[band], Number(clicked) - 1);
    await screenshot("window-equalizer.png");
  });

  step("opens select lists in the dark theme", async () => {
    const select = ".settings-page select.sort-select";
    await clickOn(".sidebar-settings");
    await waitFor("the settings page", () => query("return document.querySelector(arguments[0]) !== null", select), LONG, 100);
    await query(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })`, select);
    await sleep(200);
    const r = await rectOf(select);
    // The list opens below (or over) the select: the strip under it shows
    // the list once it is open, and the page again once it is closed.
    const [sx, sy] = toScreen(r.left, r.bottom + 4);
    const strip = async (name) => {
      const path = join(artifactsDir, name);
      await run("import", ["-window", "root", "-crop", `${Math.round(r.width)}x40+${sx}+${sy}`, "+repage", path],
        { env: desktop.env });
      return path;
    };
    const differs = async (a, b) => {
      // compare exits with 1 when the pictures differ.
      const counted = await run("compare", ["-metric", "AE", "-fuzz", "5%", a, b, "null:"], { env: desktop.env })
        .catch((e) => e);
      return Number(counted.stderr) > r.width * 40 * 0.3;
    };
    const closed = await strip("window-select-closed.png");
    await clickAt(r.left + r.width / 2, r.top + r.height / 2);
    const open = await waitFor("the list to open", async () => {
      const path = await strip("window-select-open.png");
      return (await differs(closed, path)) && path;
    }, 5000, 200);
    const shot = join(artifactsDir, "window-select-popup.png");
    await run("import", ["-window", "root", shot], { env: desktop.env });
    const { stdout: mean } = await run("convert", [open, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"]);
    await xdo("key", "Escape");
    await waitFor("the list to close", async () => !(await differs(closed, await strip("window-select-closed-again.png"))),
      5000, 200);
    assert.ok(Number(mean) < 0.35, `the list is light (mean ${mean}); see ${shot}`);
  });

  step("keeps the transport buttons in place from song to song, the seek bar wide and accents whole", async () => {
    const openAlbum = async (name) => {
      await clickOn(".sidebar .nav-item:nth-child(3)");
      // the grid is drawn again when the server's reply replaces the stored
      // copy: a card found just before is then gone, and is looked up again
      await waitFor(`a click on ${name}`, async () => {
        await clickOn(await waitForText(".album-grid .album-card .album-name", name));
        return true;
      }, LONG, 100);
    };
    // A click on a loaded machine can land before the rows are laid out
    // where they were measured: it is repeated until the song plays.
    const play = async (title) => {
      await waitFor(`${title} to play`, async () => {
        const row = await waitFor(`the row of ${title}`, () =>
          query(`return [...document.querySelectorAll('.album-view .track-row')]
                   .find((r) => r.querySelector('.track-title').textContent === arguments[0]) || null`, title), LONG, 100);
        await clickOn(row);
        return waitFor(`the player bar to show ${title}`, () => byText(".player-bar .player-title", title), 8000, 100)
          .then(() => true, () => false);
      }, LONG * 2, 0);
      await sleep(300);
    };
    const problems = [];
    for (const [w, h] of SIZES) {
      await resizePageTo(w, h);
      await openAlbum("Orchard Sessions");
      // songs whose quality lines differ in width
      const places = new Set();
      for (const title of ["Morning Brass", "Low Branches", "Cider Blues"]) {
        await play(title);
        const [controls, seek] = await query(`return ['.player-controls', '.player-bar .wave-seek']
          .map((s) => document.querySelector(s).getBoundingClientRect()).map((r) => [r.left, r.width])`);
        places.add(controls.join(" "));
        if (seek[1] < 240) problems.push(`${w}x${h} ${title}: the seek bar is ${seek[1]} px wide`);
      }
      if (places.size !== 1) problems.push(`${w}x${h}: the transport buttons moved: ${[...places].join(" | ")}`);

      // a capital with an accent in the album, its rows, the queue and the player bar
      await openAlbum("Nocturnes & Études");
      await play("Étude in Blue");
      await screenshot(`layout-${w}x${h}-accents.png`);
      await clickOn(".player-bar [title='Full-screen visualizer']");
      await waitFor("the visualiser", () => query("return document.querySelector('.viz-overlay .viz-hint')"), LONG, 100);
      await sleep(500);
      const [hint, canvas] = await query(`return ['.viz-hint', '.viz-full'].map((s) => {
        const e = document.querySelector(s);
        return [e.getBoundingClientRect().top, Number(getComputedStyle(e).zIndex) || 0];
      })`);
      if (hint[1] <= canvas[1]) problems.push(`${w}x${h}: the visualiser's hint lies under its canvas`);
      await screenshot(`layout-${w}x${h}-visualizer.png`);
      await xdo("key", "Escape");
      await waitFor("the visualiser to close", async () => !(await query("return document.querySelector('.viz-overlay')")), LONG, 100);
    }
    assert.deepEqual(problems, []);
  });

  step("fits 960x600 and 1280x800 in every theme and view without wrapping, clipping or horizontal scrolling", async () => {
    // A song in the player bar, so that its title line is measured too.
    await clickOn(".sidebar .nav-item:nth-child(3)");
    await clickOn(await waitForText(".album-grid .album-card .album-name", "Orchard Sessions"));
    const row = await waitFor("the album's songs", () =>
      query(`return [...document.querySelectorAll('.album-view .track-row')]
               .find((r) => r.querySelector('.track-title').textContent === 'Morning Brass')`), LONG, 100);
    await clickOn(row);
    await waitForText(".player-bar .player-title", "Morning Brass");

    const views = {
      home: () => clickOn(".sidebar .nav-item:nth-child(1)"),
      genre: async () => {
        await clickOn(".sidebar .nav-item:nth-child(1)");
        await clickOn(await waitFor("a genre", () => query("return document.querySelector('.genre-card')"), LONG, 100));
      },
      tracks: () => clickOn(".sidebar .nav-item:nth-child(2)"),
      albums: () => clickOn(".sidebar .nav-item:nth-child(3)"),
      album: async () => {
        await clickOn(".sidebar .nav-item:nth-child(3)");
        await clickOn(await waitForText(".album-grid .album-card .album-name", "Orchard Sessions"));
      },
      artists: () => clickOn(".sidebar .nav-item:nth-child(4)"),
      artist: async () => {
        await clickOn(".sidebar .nav-item:nth-child(4)");
        await clickOn(await waitFor("an artist", () => query("return document.querySelector('.artist-card')"), LONG, 100));
      },
      favorites: () => clickOn(".sidebar .nav-item:nth-child(5)"),
      settings: () => clickOn(".sidebar-settings"),
      search: async () => {
        await clickOn(".topsearch .search-input");
        await xdo("type", "--delay", 20, "Brass");
        await waitForText(".content h3.home-sub", "Songs");
      },
    };
    const problems = [];
    for (const [w, h] of SIZES) {
      await resizePageTo(w, h);
      for (const theme of THEMES) {
        await views.settings();
        const themeSelect = await waitFor("the theme select", () =>
          query("return document.querySelectorAll('.settings-page select.sort-select')[0]"), LONG, 100);
        await query(`arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event("change", { bubbles: true }))`,
          themeSelect, theme);
        await waitFor(`theme ${theme}`, async () =>
          (await query("return document.documentElement.dataset.theme")) === theme, 5000, 50);
        for (const [name, open] of Object.entries(views)) {
          await open();
          await waitFor(`the ${name} view`, () => query(`return document.querySelector('.content, .content-tracks')
            && !document.querySelector('.content p.center')`), LONG, 100).catch(() => {});
          await sleep(300);
          const found = await query(LAYOUT_CHECK);
          for (const p of found) problems.push(`${w}x${h} ${theme} ${name}: ${p}`);
          if (name === "tracks" || name === "settings") await screenshot(`layout-${w}x${h}-${theme}-${name}.png`);
          if (await query("return document.querySelector('.search-clear') !== null")) await clickOn(".search-clear");
        }
      }
    }
    assert.deepEqual(problems, []);
  });

  step("keeps a song menu and its playlists inside the smallest window", async () => {
    // enough playlists for the open block to reach past the bottom of the window
    for (let i = 1; i <= 8; i++) await callInPage(driver, "nd_create_playlist", { name: `Mix ${i}` });
    await resizePageTo(960, 600);
    await clickOn(".sidebar .nav-item:nth-child(2)");
    await waitFor("the tracks", () => query("return document.querySelectorAll('.tracks .song-row').length > 8"), LONG, 100);
    // the lowest row wholly in view
    const row = await query(`const pane = document.querySelector('.tracks-scroll').getBoundingClientRect();
      const rows = [...document.querySelectorAll('.tracks .song-row')].filter((r) => {
        const b = r.getBoundingClientRect();
        return b.top >= pane.top && b.bottom <= pane.bottom;
      });
      return rows[rows.length - 1];`);
    const at = await rectOf(row);
    assert.ok(at.bottom > 450, `the lowest row ends at ${at.bottom}`);
    await pointerTo(at.left + at.width / 2, at.top + at.height / 2);
    await xdo("click", 3);
    await waitForText(".context-menu .context-item", "Add to playlist ▸");
    await clickOn(await byText(".context-menu .context-item", "Add to playlist ▸"));
    await waitFor("the playlists in the menu", () =>
      query("return document.querySelectorAll('.context-menu .context-check').length >= 8"), LONG, 100);
    await sleep(300);
    const menu = await rectOf(".context-menu");
    assert.ok(menu.top >= 0 && menu.left >= 0 && menu.bottom <= 600 && menu.right <= 960,
      `the menu lies at ${JSON.stringify(menu)} in a window of 960x600`);
    // reachable where it stands, with no scrolling by script: a real click on it opens the name field
    const more = await byText(".context-menu .context-item", "+ New playlist…");
    const box = await rectOf(more);
    const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
    assert.ok(y > menu.top && y < menu.bottom, `"+ New playlist…" at ${y}, outside the menu ${JSON.stringify(menu)}`);
    const hit = await query("return document.elementFromPoint(arguments[0], arguments[1])?.closest('button') === arguments[2]", x, y, more);
    assert.equal(hit, true, `"+ New playlist…" is covered at ${x},${y}`);
    await clickAt(x, y);
    await waitFor("the new playlist's name field", () => query("return document.querySelector('.context-menu .context-new input')"), 5000, 50);
    await screenshot("song-menu-960x600.png");
    await xdo("key", "Escape");
    await waitFor("the menu to close", async () => !(await query("return document.querySelector('.context-menu')")), 5000, 50);
  });

  step("keeps the lyrics' hint off their head", async () => {
    // a song with an artist, for the lyrics' head
    await clickOn(".sidebar .nav-item:nth-child(2)");
    await clickOn(await waitFor("a track", () => query("return document.querySelector('.tracks .song-row')"), LONG, 100));
    await waitFor("a song in the player bar", () => query("return document.querySelector(\".player-bar [title='Lyrics']:not(:disabled)\")"), LONG, 100);
    const problems = [];
    for (const [w, h] of SIZES) {
      await resizePageTo(w, h);
      await clickOn(".player-bar [title='Lyrics']");
      await waitFor("the lyrics", () => query("return document.querySelector('.lyrics-overlay .viz-hint')"), LONG, 100);
      await waitFor("the lyrics to load", async () =>
        !(await query("return document.querySelector('.lyrics-overlay')?.textContent.includes('Loading lyrics')")), LONG, 100);
      const [title, artist, hint] = await query(`return ['.lyrics-head .player-title', '.lyrics-head .muted', '.lyrics-overlay .viz-hint']
        .map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })`);
      const meet = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
      if (artist[2] - artist[0] <= 0) problems.push(`${w}x${h}: no artist in the lyrics' head`);
      if (meet(hint, artist) || meet(hint, title)) problems.push(`${w}x${h}: the hint ${hint} covers the head ${title} ${artist}`);
      if (hint[3] > h) problems.push(`${w}x${h}: the hint ends at ${hint[3]}, below the window`);
      await screenshot(`lyrics-${w}x${h}.png`);
      await xdo("key", "Escape");
      await waitFor("the lyrics to close", async () => !(await query("return document.querySelector('.lyrics-overlay')")), LONG, 100);
    }
    assert.deepEqual(problems, []);
  });

  step("shows nothing of the lists under the lyrics, their scroll bars included, and no scroll bar for lines that fit", async () => {
    // six lines, which fit the smallest window and, at 1920x1080, leave
    // the padded area 2 px too tall for it
    await clickOn(".sidebar .nav-item:nth-child(2)");
    const row = await waitFor("Cider Blues", () =>
      query("return [...document.querySelectorAll('.tracks .song-row')].find((r) => r.querySelector('.song-title').textContent === 'Cider Blues')"), LONG, 100);
    await clickOn(row);
    await waitForText(".player-bar .player-title", "Cider Blues");
    const listsScrolled = () => query("return ['.tracks-scroll', '.queue-list'].map((s) => document.querySelector(s).scrollTop)");
    const problems = [];
    for (const [w, h, resize] of [[960, 600, resizePageTo], [1920, 1080, resizeWindowTo]]) {
      await resize(w, h);
      // the lists' scroll bars show while they are scrolled
      for (const list of [".tracks-scroll", ".queue-list"]) {
        const r = await rectOf(list);
        await pointerTo(r.left + r.width / 2, r.top + r.height / 2);
        await xdo("click", "--repeat", 3, 5);
        await xdo("click", 4);
      }
      await sleep(200);
      const scrolled = await listsScrolled();
      await clickOn(".player-bar [title='Lyrics']");
      await waitFor("the lyrics' lines", () => query("return document.querySelectorAll('.lyrics-scroll .lyric-line').length === 6"), LONG, 100);
      await sleep(300);
      const shot = await driver.takeScreenshot();
      saveArtifact(`lyrics-covering-${w}x${h}.png`, shot);
      // A scroll bar is a thin upright line, taller than any line of text:
      // below the title bar the overlay holds none.
      const png = decodePng(shot);
      const lines = [];
      for (let x = 0; x < png.width; x++) {
        let run = 0;
        for (let y = 37; y < png.height && run < 40; y++) run = Math.max(...png.rgb(x, y)) > 30 ? run + 1 : 0;
        if (run >= 40) lines.push(x);
      }
      if (lines.length > 0) problems.push(`${w}x${h}: upright lines over the lyrics at x = ${lines.join(", ")}`);
      await xdo("key", "Escape");
      await waitFor("the lyrics to close", async () => !(await query("return document.querySelector('.lyrics-overlay')")), LONG, 100);
      const after = await listsScrolled();
      if (after.join() !== scrolled.join()) problems.push(`${w}x${h}: the lists were scrolled to ${scrolled}, and to ${after} after the lyrics`);
    }
    assert.deepEqual(problems, []);
  });
});

// Runs in the page; lists what is wrong with the layout as it stands.
const LAYOUT_CHECK = `
  const problems = [];
  const visible = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight && getComputedStyle(e).visibility !== "hidden";
  };
  const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\\s+/).join(".") : "")
    + (e.textContent.trim() ? ' "' + e.textContent.trim().slice(0, 30) + '"' : "");
  // Horizontal scroll bars: a box that scrolls sideways with more content
  // than room. Album rows scroll sideways on purpose, with no bar.
  for (const e of [document.documentElement, ...document.querySelectorAll("*")]) {
    const s = getComputedStyle(e);
    if (!["auto", "scroll"].includes(s.overflowX) && e !== document.documentElement) continue;
    if (e.classList.contains("album-row")) continue;
    if (e.scrollWidth > e.clientWidth + 1) problems.push("scrolls sideways: " + name(e) + " " + e.scrollWidth + ">" + e.clientWidth);
  }
  // Text that wraps onto a second line where it should not: in controls,
  // the title bar and the player bar.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    const e = t.parentElement;
    if (!t.textContent.trim() || !visible(e) || !e.closest("button, label, select, .titlebar, .player-bar, .tracks-toolbar")) continue;
    const range = document.createRange();
    range.selectNodeContents(t);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top + r.height / 2)));
    if (lines.size > 1) problems.push("wraps: " + name(e));
  }
  // Controls inside the window and as wide as their content; the song's
  // title and artist in the player bar whole, and its quality line too
  // where the window is wide enough.
  const wide = innerWidth >= 1280;
  const cutChecked = "button, select, .sort-label, .player-title, .player-meta > .muted:not(.quality)" + (wide ? ", .quality" : "");
  for (const e of document.querySelectorAll(cutChecked)) {
    if (!visible(e) || e.closest(".album-row, .song-row, .queue-row, .album-card, .artist-card, .genre-card, .nav-item, .nav-playlist, .track-row")) continue;
    if (e.scrollWidth > e.clientWidth + 1) problems.push("cut: " + name(e) + " " + e.scrollWidth + ">" + e.clientWidth);
    const r = e.getBoundingClientRect();
    if (r.right > innerWidth + 0.5 || r.left < -0.5) problems.push("outside the window: " + name(e));
    for (let a = e.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" || a.classList.contains("album-row")) continue;
      const box = a.getBoundingClientRect();
      if (r.right > box.right + 0.5 || r.left < box.left - 0.5) problems.push("clipped: " + name(e) + " by " + name(a).slice(0, 40));
      break;
    }
    if (e.tagName === "SELECT") {
      const old = e.style.cssText;
      e.style.cssText = old + ";width:max-content;flex:none;min-width:max-content";
      const natural = e.getBoundingClientRect().width;
      e.style.cssText = old;
      if (natural > r.width + 1) problems.push("squeezed: " + name(e) + " " + r.width + "<" + natural);
    }
  }
  return problems;
`;
