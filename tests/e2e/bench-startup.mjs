// Benchmark (not a test): program start to first paint under Xvfb, fresh
// profile each run. "First paint" is the first moment the screen shows more
// than a blank window, sampled with xwd every few milliseconds (no window
// manager, nothing else on the screen); the time
// of the page's first native call (VANTORIN_IPC_TRACE) is reported too.
//   node tests/e2e/bench-startup.mjs [runs]
import { execFile } from "node:child_process";
import { readFileSync, existsSync, rmSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { Desktop, sleep } from "./lib/harness.mjs";

const run = promisify(execFile);
const RUNS = Number(process.argv[2] || 5);

// Distinct colours on a grid of the window's pixels (XWD, 32 bits a pixel).
function distinctColours(xwd) {
  const header = xwd.readUInt32BE(0);
  const width = xwd.readUInt32BE(16);
  const height = xwd.readUInt32BE(20);
  const bytesPerLine = xwd.readUInt32BE(48);
  const ncolors = xwd.readUInt32BE(76);
  const offset = header + ncolors * 12;
  const seen = new Set();
  for (let y = 0; y < height; y += 8) {
    for (let x = 0; x < width; x += 8) {
      const at = offset + y * bytesPerLine + x * 4;
      if (at + 4 <= xwd.length) seen.add(xwd.readUInt32LE(at) & 0xffffff);
    }
  }
  return seen.size;
}

const desktop = new Desktop();
const paints = [];
const firstCalls = [];
try {
  await desktop.start({ windowManager: false });
  for (let i = 0; i < RUNS; i++) {
    const profile = join(desktop.root, "profile");
    rmSync(profile, { recursive: true, force: true });
    mkdirSync(profile);
    const trace = join(desktop.root, `trace-${i}.txt`);
    desktop.env.VANTORIN_IPC_TRACE = trace;
    const t0 = process.hrtime.bigint();
    const app = desktop.launch();
    let painted = null;
    // The screen is black until the window maps; an unpainted window is
    // one plain colour.
    while (painted === null && process.hrtime.bigint() - t0 < 30_000_000_000n) {
      try {
        const { stdout } = await run("xwd", ["-silent", "-root"], {
          env: desktop.env, encoding: "buffer", maxBuffer: 64 << 20,
        });
        if (distinctColours(stdout) > 4) painted = process.hrtime.bigint();
      } catch {
        await sleep(2);
      }
    }
    paints.push(Number(painted - t0) / 1e6);
    if (existsSync(trace)) {
      const first = BigInt(readFileSync(trace, "utf8").split("\n")[0].split(" ")[0]);
      firstCalls.push(Number(first - t0) / 1e6);
    }
    app.kill("SIGTERM");
    await app.exited;
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`start -> first paint over ${RUNS} runs: median ${median(paints).toFixed(0)} ms ` +
    `(all: ${paints.map((x) => x.toFixed(0)).join(", ")})`);
  if (firstCalls.length) {
    console.log(`start -> first native call from the page: median ${median(firstCalls).toFixed(0)} ms`);
  }
} finally {
  await desktop.stop();
}
