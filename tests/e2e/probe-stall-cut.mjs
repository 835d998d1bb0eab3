// Probe (not a test): what does `player_status` say when the download of
// the song playing stalls, and when it fails in the middle? The real program
// under WebDriver and Xvfb; the test server holds song-01's stream after
// 72,000 bytes (about 3 s of the 8 s MP3) and closes song-11's after 64,000
// bytes (about 4 s of the 12 s MP3). Prints the status while song-01 waits
// for its bytes, and once song-11 has been cut short; exits with 1 when
// either is not what the page relies on.
//   VT_TESTSERVER=build/test/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/test/vantorin node tests/e2e/probe-stall-cut.mjs
import { startSignedIn } from "./lib/large-catalogue.mjs";
import { callInPage, Desktop, waitFor } from "./lib/harness.mjs";

const desktop = new Desktop();
let driver;
const status = () => callInPage(driver, "player_status", {});
const call = (command, args) => callInPage(driver, command, args);
/** The status once `seen` holds for it, timed from `t0`. */
async function statusWhen(what, t0, seen) {
  const st = await waitFor(what, async () => {
    const s = await status();
    return seen(s) && s;
  }, 60000, 50);
  console.log(`${what} after ${(performance.now() - t0).toFixed(0)} ms:`, JSON.stringify(st));
  return st;
}

try {
  ({ driver } = await startSignedIn(desktop, ["--stall-stream", "song-01:72000", "--cut-stream", "song-11:64000"]));
  // the page's own poll would move its queue; only the commands here count
  let t0 = performance.now();
  const stalledPlay = await call("player_play", { songId: "song-01", fade: false });
  console.log("player_play song-01 answered", stalledPlay);
  const playing = await statusWhen("song-01 playing", t0, (s) => s.playId === stalledPlay && s.positionSecs > 0.3);
  const waiting = await statusWhen("song-01 waiting for its bytes", t0, (s) => s.waiting);
  await new Promise((r) => setTimeout(r, 1000));
  const still = await status();
  console.log("a second later:", JSON.stringify(still));

  t0 = performance.now();
  const cutPlay = await call("player_play", { songId: "song-11", fade: false });
  console.log("player_play song-11 answered", cutPlay);
  const cut = await statusWhen("song-11 cut short", t0, (s) => s.cut > waiting.cut);

  const ok = waiting.active && !waiting.paused && still.waiting && still.positionSecs === waiting.positionSecs &&
    cutPlay === stalledPlay + 1 && cut.playId === cutPlay && cut.ended === playing.ended && !cut.active &&
    cut.failure.startsWith("network error: ");
  console.log(ok ? "as expected" : "NOT as expected");
  if (!ok) process.exitCode = 1;
} finally {
  await desktop.stop();
}
