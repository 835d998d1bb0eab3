// Benchmark (not a test): what the open program costs beside mpv, in one
// run under Xvfb with PulseAudio's null sink and the Subsonic test server.
//   - CPU per call summed over the program and the web view's processes,
//     3,000 calls from the page per command;
//   - the whole program's share of a core, signed in on a library screen with
//     nothing playing; while a FLAC plays with the equaliser on (queue
//     closed); and with the queue panel's spectrum scene open as well, each
//     beside mpv playing the same FLAC from the same server;
//   - the native process's RSS and the whole program's PSS while playing.
//   node tests/e2e/bench-lean.mjs   (VANTORIN_BIN, VT_FAKE_WATCHER, VT_TESTSERVER as for the tests)
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";

import { Desktop, sleep, waitFor, webdriver } from "./lib/harness.mjs";

const { By } = webdriver;
const WINDOW_S = Number(process.env.VT_BENCH_WINDOW_S || 15);
const CALLS = 3000;
const TICK = 100; // clock ticks per second in /proc/<pid>/stat

const children = () => {
  const byParent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(name));
    } catch {}
  }
  return byParent;
};
const tree = (root) => {
  const byParent = children();
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(byParent.get(out[i]) ?? []));
  return out;
};
// The largest resident mappings of a process, summed by file ("[anon]" for
// anonymous memory).
const rssByMapping = (pid, top = 15) => {
  const sums = new Map();
  let name = "";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) name = mapping[1] || "[anon]";
    else if (line.startsWith("Rss:")) sums.set(name, (sums.get(name) ?? 0) + Number(line.split(/\s+/)[1]));
  }
  return [...sums].sort((a, b) => b[1] - a[1]).slice(0, top).map(([n, k]) => `  ${k} ${n}`).join("\n");
};
// CPU seconds (user + system, threads included) of the processes.
const cpu = (pids) => {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, "utf8").slice(0).split(") ")[1].split(" ");
      ticks += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return ticks / TICK;
};
const kb = (pid, file, key) => {
  const m = readFileSync(`/proc/${pid}/${file}`, "utf8").match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"));
  return m ? Number(m[1]) : 0;
};

const desktop = new Desktop();
try {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  const server = await desktop.startTestServer();
  const driver = await desktop.startDriver();
  const driverPid = desktop.driverProcess?.pid ?? desktop.children.find((c) => c.spawnfile?.includes("WebKitWebDriver"))?.pid;
  await driver.get("app://localhost/index.html");
  const query = (script, ...args) => driver.executeScript(script, ...args);
  const program = await waitFor("the program", () =>
    (children().get(driverPid) ?? []).find((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("vantorin")));
  const programTree = () => tree(program);
  // The share of a core over the window, in all and per process.
  const shares = {};
  const share = async (pids, seconds = WINDOW_S, label = "") => {
    const list = pids();
    const each = list.map((pid) => cpu([pid]));
    const before = cpu(list);
    await sleep(seconds * 1000);
    if (label) {
      shares[label] = list.map((pid, i) => {
        let comm = "?";
        try { comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch {}
        return `${comm} ${((100 * (cpu([pid]) - each[i])) / seconds).toFixed(1)} %`;
      }).join(", ");
    }
    return (100 * (cpu(list) - before)) / seconds;
  };

  // Sign in through the form.
  const form = await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), 30000);
  const [serverField, userField, passwordField] = await form.findElements(By.css("input"));
  await serverField.sendKeys(server.url);
  await userField.sendKeys("admin");
  await passwordField.sendKeys("admin");
  await (await form.findElement(By.css("button[type=submit]"))).click();
  await waitFor("the library", () => query("return document.querySelector('.sidebar .nav-item') !== null"), 30000);
  await sleep(3000);

  const perCall = async (command, args) => {
    const pids = programTree();
    const before = cpu(pids);
    const t0 = process.hrtime.bigint();
    await driver.executeAsyncScript(
      `const [command, args, calls, done] = arguments;
       const a = args === "raw" ? new Uint8Array(0) : args;
       (async () => { for (let i = 0; i < calls; i++) await window.__VANTORIN__.invoke(command, a); done(); })();`,
      command, args, CALLS);
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    const used = cpu(programTree()) - before;
    return { cpuUs: (used / CALLS) * 1e6, wallUs: (wall / CALLS) * 1e6 };
  };
  const calls = {};
  for (const [name, command, args] of [
    ["player_set_volume (bridge)", "player_set_volume", { volume: 1 }],
    ["nd_cover_url (bridge, task pool)", "nd_cover_url", { id: "al-1", size: 300 }],
    ["player_status (bridge, raw-byte arguments)", "player_status", "raw"],
    ["player_status", "player_status", {}],
    ["viz_samples", "viz_samples", {}],
    ["viz_spectrum 72", "viz_spectrum", { bands: 72 }],
  ]) {
    calls[name] = await perCall(command, args);
  }

  const results = { calls };
  results.idleLibrary = await share(programTree, WINDOW_S, "idleLibrary");

  // mpv on the same FLAC from the same server, alone.
  const hover = `${server.url}/rest/stream.view?id=song-09&u=admin&p=admin&v=1.16.1&c=bench`;
  const mpv = desktop.track(spawn("mpv", ["--no-video", "--no-terminal", "--loop-file=inf", "--ao=pulse", hover],
    { env: desktop.env, stdio: "ignore" }));
  await sleep(3000);
  results.mpv = await share(() => [mpv.pid]);
  mpv.kill("SIGTERM");
  await sleep(500);

  // The program plays the same FLAC, repeating it, with the equaliser on.
  await query(`localStorage.setItem("vantorin.eq", JSON.stringify({ enabled: true, gains: [4, 3, 2, 0, -1, -2, 0, 2, 3, 4] }))`);
  await driver.executeAsyncScript(`const done = arguments[0];
    window.__VANTORIN__.invoke("eq_set", { gains: [4, 3, 2, 0, -1, -2, 0, 2, 3, 4], enabled: true }).then(done, done);`);
  const albumName = await (async () => {
    const r = await (await fetch(`${server.url}/rest/getSong.view?id=song-09&u=admin&p=admin&v=1.16.1&c=bench&f=json`)).json();
    return r["subsonic-response"].song.album;
  })();
  await (await waitFor("Albums", () => query(
    "return [...document.querySelectorAll('.sidebar .nav-item')].find((e) => e.textContent.trim() === 'Albums')"))).click();
  await (await waitFor("the album", () => query(
    "return [...document.querySelectorAll('.album-card')].find((e) => e.querySelector('.album-name')?.textContent === arguments[0])",
    albumName), 30000)).click();
  await (await waitFor("the song", () => query(
    "return [...document.querySelectorAll('.track-row')].find((r) => r.querySelector('.track-title')?.textContent === 'Hover')"),
    30000)).click();
  await waitFor("playback", async () => {
    const s = await driver.executeAsyncScript(`const done = arguments[0];
      window.__VANTORIN__.invoke("player_status", {}).then(done, () => done(null));`);
    return s && s.active && !s.paused;
  }, 30000, 100);
  // Repeat this one song: off → all → one.
  for (let i = 0; i < 2; i++) {
    await (await driver.findElement(By.css(".player-controls .btn-icon"))).click();
  }
  if (await query("return document.querySelector('.queue-panel') !== null")) {
    await (await driver.findElement(By.css(".queue-head .btn-ghost"))).click();
  }
  await sleep(2000);
  results.playing = await share(programTree, WINDOW_S, "playing");
  results.rssKb = kb(program, "status", "VmRSS");
  results.hwmKb = kb(program, "status", "VmHWM");
  results.pssKb = programTree().reduce((sum, pid) => {
    try { return sum + kb(pid, "smaps_rollup", "Pss"); } catch { return sum; }
  }, 0);
  if (process.env.VT_BENCH_SMAPS) console.log(`native RSS by mapping while playing (kB):\n${rssByMapping(program)}`);

  await (await driver.findElement(By.css(".player-right .btn-icon"))).click();
  await waitFor("the queue panel", () => query("return document.querySelector('.queue-viz canvas') !== null"));
  await sleep(1000);
  results.playingQueue = await share(programTree, WINDOW_S, "playingQueue");

  // The visualiser overlay over everything: one canvas draws.
  await (await driver.findElement(By.xpath("//button[@title='Full-screen visualizer']"))).click();
  await sleep(1000);
  results.overlay = await share(programTree, WINDOW_S, "overlay");
  await driver.executeScript("document.querySelector('.viz-overlay').click()");

  // Minimised: nothing to draw.
  const wid = (await desktop.xdotool("search", "--pid", String(program), "--onlyvisible", "--name", ".")).stdout.trim().split("\n")[0];
  await desktop.xdotool("windowminimize", wid);
  await sleep(1000);
  results.minimised = await share(programTree, WINDOW_S, "minimised");

  console.log(JSON.stringify(results, null, 2));
  for (const [label, text] of Object.entries(shares)) console.log(`${label}: ${text}`);
  const f = (v) => `${v.toFixed(1)} %`;
  console.log("\nper call, CPU summed over all processes (wall per call):");
  for (const [name, v] of Object.entries(calls)) console.log(`  ${name}: ${v.cpuUs.toFixed(0)} µs (${v.wallUs.toFixed(0)} µs)`);
  console.log(`idle on a library screen: ${f(results.idleLibrary)}`);
  console.log(`mpv playing the FLAC: ${f(results.mpv)}`);
  console.log(`playing, equaliser on, queue closed: ${f(results.playing)} (${(results.playing / results.mpv).toFixed(1)}× mpv)`);
  console.log(`  + queue panel spectrum: ${f(results.playingQueue)} (${(results.playingQueue / results.mpv).toFixed(1)}× mpv)`);
  console.log(`  visualiser overlay open: ${f(results.overlay)}; window minimised: ${f(results.minimised)}`);
  console.log(`native RSS while playing ${(results.rssKb / 1024).toFixed(0)} MB (peak ${(results.hwmKb / 1024).toFixed(0)} MB), whole program PSS ${(results.pssKb / 1024).toFixed(0)} MB`);
} finally {
  await desktop.stop();
}
