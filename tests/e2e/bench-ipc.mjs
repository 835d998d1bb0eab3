// Benchmark (not a test): round trip of `player_status` through the bridge
// (messages to the program; raw-byte arguments keep the call off the web
// extension's fast path), 1,000 sequential calls from the page, timed
// natively: the shell stamps each call on arrival (VANTORIN_IPC_TRACE), and
// one round trip is the time between two consecutive arrivals.
//   node tests/e2e/bench-ipc.mjs   (VANTORIN_BIN, VT_FAKE_WATCHER as for the tests)
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { Desktop, waitFor } from "./lib/harness.mjs";

const CALLS = 1000;
const desktop = new Desktop();
try {
  await desktop.start({ windowManager: false });
  const trace = join(desktop.root, "ipc-trace.txt");
  desktop.env.VANTORIN_IPC_TRACE = trace;
  const driver = await desktop.startDriver();
  await driver.get("app://localhost/index.html");
  await waitFor("the page to mount", () =>
    driver.executeScript("return document.getElementById('root').childElementCount > 0"),
  );
  const bytes = await driver.executeAsyncScript(
    `const [calls, done] = arguments;
     (async () => {
       const v = window.__VANTORIN__;
       await v.invoke("__bench/start").catch(() => {});
       let size = 0;
       const raw = new Uint8Array(0);
       for (let i = 0; i <= calls; i++) size = JSON.stringify(await v.invoke("player_status", raw)).length;
       await v.invoke("__bench/end").catch(() => {});
       done(size);
     })();`,
    CALLS,
  );
  const lines = readFileSync(trace, "utf8").trim().split("\n").map((l) => l.split(" "));
  const start = lines.findIndex(([, name]) => name === "__bench/start");
  const end = lines.findIndex(([, name]) => name === "__bench/end");
  const stamps = lines.slice(start + 1, end).filter(([, n]) => n === "player_status").map(([t]) => BigInt(t));
  const trips = [];
  for (let i = 1; i < stamps.length; i++) trips.push(Number(stamps[i] - stamps[i - 1]) / 1e6);
  trips.sort((a, b) => a - b);
  const pick = (q) => trips[Math.min(trips.length - 1, Math.floor(q * trips.length))];
  console.log(`player_status round trip over ${trips.length} calls (reply ${bytes} bytes of JSON):`);
  console.log(`  median ${pick(0.5).toFixed(3)} ms, p99 ${pick(0.99).toFixed(3)} ms, max ${trips.at(-1).toFixed(3)} ms`);
} finally {
  await desktop.stop();
}
