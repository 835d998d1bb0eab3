// Probe (not a test): does the engine keep answering while the playing
// song's bytes are still on their way? The real program under WebDriver and
// Xvfb, the test server's streams paced at 96 KiB/s: plays the 20 s FLAC,
// seeks to its middle at once (ahead of the download), pauses, resumes and
// plays another song, and prints how long each took to show in
// `player_status` (timed from here, so a WebDriver round trip is included),
// and what the status said meanwhile.
//   VT_TESTSERVER=build/test/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/test/vantorin node tests/e2e/probe-stall.mjs
import { startSignedIn } from "./lib/large-catalogue.mjs";
import { callInPage, Desktop, timedCall, waitFor } from "./lib/harness.mjs";

const desktop = new Desktop();
let driver;
const status = () => callInPage(driver, "player_status", {});
const call = (command, args) => callInPage(driver, command, args);

try {
  ({ driver } = await startSignedIn(desktop, ["--throttle", "96"]));
  // the page's own poll would move its queue; only the commands here count
  await call("player_play", { songId: "song-09", fade: false });
  await waitFor("the FLAC playing", async () => (await status()).positionSecs > 0.3, 30000, 20);
  await timedCall(driver, "seek to 10 s", "player_seek", { positionSecs: 10 }, (s) => Math.abs(s.positionSecs - 10) < 0.05);
  await timedCall(driver, "pause", "player_pause", {}, (s) => s.paused);
  await timedCall(driver, "resume", "player_resume", {}, (s) => !s.paused);
  await waitFor("playback from 10 s", async () => (await status()).positionSecs > 10.2, 30000, 50);
  console.log("playing from there:", JSON.stringify(await status()));
  await timedCall(driver, "seek to 19 s", "player_seek", { positionSecs: 19 }, (s) => Math.abs(s.positionSecs - 19) < 0.05);
  const plays = (await status()).plays;
  await timedCall(driver, "play another song", "player_play", { songId: "song-01", fade: false }, (s) => s.plays > plays);
} finally {
  await desktop.stop();
}
