// Benchmark probe (not a test): where one page of the tracks view's paging
// goes. The real program against the test server's large catalogue, under
// WebDriver and Xvfb: the test server's own time for a page (straight HTTP
// from here), the page's sequential `nd_get_songs` calls through the bridge
// (timed in the page and, between arrivals, natively), then the tracks view
// loading the whole library, one page after the other.
//   VT_TESTSERVER=build/release/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/release/vantorin node tests/e2e/probe-pages.mjs [rounds]
import { readFileSync } from "node:fs";
import { createHash, randomBytes } from "node:crypto";

import { OPEN_TRACKS_AND_TIME_LOAD, runInPage, signIn } from "./lib/large-catalogue.mjs";
import { Desktop, sleep } from "./lib/harness.mjs";

const APP_URL = "app://localhost/index.html";
const PAGE = 500;
const rounds = Number(process.argv[2] ?? 3);

const desktop = new Desktop();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) =>
  `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}`;

/** Arrival times (ms, CLOCK_MONOTONIC) of the page's calls named `name`. */
function arrivals(name) {
  return readFileSync(desktop.env.VANTORIN_IPC_TRACE, "utf8")
    .split("\n")
    .filter((l) => l.endsWith(` ${name}`))
    .map((l) => Number(l.split(" ")[0]) / 1e6);
}
const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);

try {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  const server = await desktop.startTestServer(["--large"]);

  // The test server alone: every page over one kept-alive connection.
  const salt = randomBytes(6).toString("hex");
  const token = createHash("md5").update(`admin${salt}`).digest("hex");
  for (let r = 0; r < rounds; r++) {
    const times = [];
    let bytes = 0;
    const t0 = performance.now();
    for (let offset = 0; ; offset += PAGE) {
      const t = performance.now();
      const res = await fetch(
        `${server.url}/rest/search3?u=admin&t=${token}&s=${salt}&v=1.16.1&c=probe&f=json` +
          `&query=&songCount=${PAGE}&songOffset=${offset}&artistCount=0&albumCount=0`,
      );
      const text = await res.text();
      times.push(performance.now() - t);
      bytes += text.length;
      if (!text.includes('"id"')) break;
    }
    console.log(
      `test server over HTTP (node fetch): ${times.length} pages in ${Math.round(performance.now() - t0)} ms; ` +
        `${fmt(times)}; ${Math.round(bytes / times.length / 1024)} KiB a page`,
    );
  }

  const driver = await desktop.startDriver();
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.get(APP_URL);
  const query = (script, ...args) => driver.executeScript(script, ...args);
  const inPage = (body, ...args) => runInPage(driver, body, ...args);

  await signIn(driver, server.url);
  await sleep(2000);

  // The bridge alone: the page asks for every page, one after the other.
  for (let r = 0; r < rounds; r++) {
    const before = arrivals("nd_get_songs").length;
    const run = await inPage(
      `const times = [];
       let songs = 0;
       const t0 = performance.now();
       for (let offset = 0; ; offset += ${PAGE}) {
         const t = performance.now();
         const page = await window.__VANTORIN__.invoke("nd_get_songs", { offset, size: ${PAGE} });
         times.push(performance.now() - t);
         if (page.length === 0) break;
         songs += page.length;
       }
       return { total: performance.now() - t0, times, songs };`,
    );
    const native = gaps(arrivals("nd_get_songs").slice(before));
    console.log(
      `bridge, sequential: ${run.songs} songs in ${run.times.length} calls, ${Math.round(run.total)} ms; ` +
        `in the page ${fmt(run.times)}; between arrivals ${fmt(native)}`,
    );
  }

  // The page's own share of a reply: JSON.parse of one page's text.
  const parse = await inPage(
    `const text = JSON.stringify(await window.__VANTORIN__.invoke("nd_get_songs", { offset: 50000, size: ${PAGE} }));
     const times = [];
     for (let i = 0; i < 30; i++) {
       const t = performance.now();
       JSON.parse(text);
       times.push(performance.now() - t);
     }
     return { times, length: text.length };`,
  );
  console.log(`JSON.parse of one page in the page (${Math.round(parse.length / 1024)} KiB of text): ${fmt(parse.times)}`);

  // A call that does next to nothing, for the bridge's fixed cost.
  const small = await inPage(
    `const times = [];
     for (let i = 0; i < 200; i++) {
       const t = performance.now();
       await window.__VANTORIN__.invoke("__app/version");
       times.push(performance.now() - t);
     }
     return times;`,
  );
  console.log(`bridge, a tiny reply: ${fmt(small)}`);

  // The tracks view loading the whole library.
  const before = arrivals("nd_get_songs").length;
  const load = await inPage(OPEN_TRACKS_AND_TIME_LOAD);
  const native = gaps(arrivals("nd_get_songs").slice(before));
  console.log(
    `tracks view: first rows ${Math.round(load.first)} ms, fully loaded ${Math.round(load.full)} ms; ` +
      `between page requests ${fmt(native)}`,
  );
} finally {
  await desktop.stop();
}
