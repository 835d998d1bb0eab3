// Benchmark probe (not a test): where the long frame of a fast sweep of the
// large catalogue's Tracks list goes. Opens Tracks, sweeps it top to bottom
// at once (8 screens a frame, or the whole list in FRAMES frames, as a
// scroll-bar thumb dragged fast) while the library's last page may still be
// on its way, and reports each sweep's longest frame, the frame's index, how
// long the list's scroll handler ran in it (the rest is the engine's own
// layout and painting, or other tasks), and how long the page's IndexedDB
// writes held the script thread.
//   VT_TESTSERVER=build/release/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/release/vantorin node tests/e2e/probe-sweep.mjs [sweeps] [FRAMES]
import { OPEN_TRACKS_AND_TIME_LOAD, runInPage, signIn } from "./lib/large-catalogue.mjs";
import { Desktop } from "./lib/harness.mjs";

const APP_URL = "app://localhost/index.html";
const sweeps = Number(process.argv[2] ?? 3);
const frames = Number(process.argv[3] ?? 0);

const desktop = new Desktop();
try {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  const server = await desktop.startTestServer(["--large"]);
  const driver = await desktop.startDriver();
  await driver.manage().setTimeouts({ script: 600_000 });
  await driver.get(APP_URL);
  await signIn(driver, server.url);
  await driver.executeScript(`
    window.__puts = [];
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      const t0 = performance.now();
      try { return put.apply(this, args); }
      finally { window.__puts.push({ at: t0, ms: performance.now() - t0 }); }
    };`);
  const load = await runInPage(driver, OPEN_TRACKS_AND_TIME_LOAD);
  console.log(`tracks loaded: first rows ${Math.round(load.first)} ms, full ${Math.round(load.full)} ms`);
  for (let k = 0; k < sweeps; k++) {
    const r = await runInPage(driver, `
      const s = document.querySelector('.tracks-scroll');
      s.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => r()));
      const step = args[0] > 0 ? Math.ceil((s.scrollHeight - s.clientHeight) / args[0]) : s.clientHeight * 8;
      // the list's own scroll listener runs between these two: the first is
      // called before any listener of the scroller, the second after it
      let handler = 0, entered = 0;
      const enter = () => { entered = performance.now(); };
      const leave = () => { if (entered) handler += performance.now() - entered; entered = 0; };
      document.addEventListener('scroll', enter, true);
      s.addEventListener('scroll', leave);
      let last = performance.now();
      const start = last;
      let max = 0, at = -1, inHandler = 0, frames = 0;
      while (s.scrollTop + s.clientHeight < s.scrollHeight - 1) {
        s.scrollTop += step;
        handler = 0;
        const t = await new Promise((r) => requestAnimationFrame(r));
        if (t - last > max) { max = t - last; at = frames; inHandler = handler; }
        last = t;
        frames++;
      }
      document.removeEventListener('scroll', enter, true);
      s.removeEventListener('scroll', leave);
      const puts = window.__puts.filter((p) => p.at >= start).map((p) => Math.round(p.ms));
      return { max, at, inHandler, frames, puts };`, frames);
    console.log(`sweep ${k + 1}: ${r.frames} frames, longest ${Math.round(r.max)} ms at frame ${r.at} (scroll handler ${Math.round(r.inHandler)} ms of it); IndexedDB puts meanwhile: ${JSON.stringify(r.puts)}`);
  }
} finally {
  await desktop.stop();
}
