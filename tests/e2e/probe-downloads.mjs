// Probe (not a test): does clicking through songs of a slow server leave only
// a few downloads in flight? The real program under WebDriver and Xvfb, the
// test server's streams paced at 32 KiB/s: asks for 20 songs 150 ms apart
// through the page bridge, then prints the program's TCP connections to the
// server and its thread count over the next half minute, and whether the
// song asked for last plays.
//   VT_TESTSERVER=build/test/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/test/vantorin node tests/e2e/probe-downloads.mjs
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { startSignedIn } from "./lib/large-catalogue.mjs";
import { callInPage, Desktop, sleep } from "./lib/harness.mjs";
import { processesOf } from "./lib/procs.mjs";

const TCP_STATES = { "01": "established", "08": "closed by the other end", "04": "closing", "05": "closing", "06": "closing" };

// The process's TCP sockets whose remote (or, with `local`, own) port is
// `port`, counted by state; a listening socket is not counted.
function connectionsTo(pid, port, { local = false } = {}) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  const counts = {};
  for (const table of ["tcp", "tcp6"]) {
    for (const line of readFileSync(`/proc/${pid}/net/${table}`, "utf8").split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length < 10) continue;
      const end = parseInt(cols[local ? 1 : 2].split(":")[1], 16);
      if (end !== port || cols[3] === "0A" || !inodes.has(cols[9])) continue;
      const state = TCP_STATES[cols[3]] ?? `state ${cols[3]}`;
      counts[state] = (counts[state] ?? 0) + 1;
    }
  }
  return counts;
}

const threadsOf = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/Threads:\s+(\d+)/)[1]);

const desktop = new Desktop();
try {
  const { server, driver } = await startSignedIn(desktop, ["--throttle", "32", "--synthetic", "20"]);
  const [pid] = processesOf(desktop, "vantorin");
  const show = async (when) => {
    const st = await callInPage(driver, "player_status", {});
    const ours = JSON.stringify(connectionsTo(pid, server.port));
    const theirs = JSON.stringify(connectionsTo(server.child.pid, server.port, { local: true }));
    console.log(`${when}: the program's connections to the server ${ours}, the server's ${theirs},`,
      `${threadsOf(pid)} threads; status ${JSON.stringify(st)}`);
  };
  await show("before");
  const t0 = performance.now();
  for (let i = 1; i <= 20; i++) {
    await callInPage(driver, "player_play", { songId: `sso-${String(i).padStart(6, "0")}`, fade: false });
    await sleep(150);
  }
  console.log(`20 plays asked for in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  const last = performance.now();
  for (const secs of [0, 1, 2, 5, 10, 15, 20, 30]) {
    const wait = last + secs * 1000 - performance.now();
    if (wait > 0) await sleep(wait);
    await show(`${secs} s after the last`);
  }
} finally {
  await desktop.stop();
}
