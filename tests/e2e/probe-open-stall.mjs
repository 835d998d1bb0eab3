// Probe (not a test): does the engine keep answering while the head of the
// song it opens is still on its way? The real program under WebDriver and
// Xvfb; the test server holds song-03's stream after its first 64 bytes
// (too few to tell its format). With the Ogg song-06 playing, it plays
// song-03 and prints how long a pause, a play of another song and a stop
// took to show in `player_status` (timed from here, so a WebDriver round
// trip is included), whether song-06 played on meanwhile, and what a song
// the server refuses shows.
//   VT_TESTSERVER=build/test/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/test/vantorin node tests/e2e/probe-open-stall.mjs
import { startSignedIn } from "./lib/large-catalogue.mjs";
import { callInPage, Desktop, timedCall, waitFor } from "./lib/harness.mjs";

const desktop = new Desktop();
let driver;
const status = () => callInPage(driver, "player_status", {});
const call = (command, args) => callInPage(driver, command, args);

/** Plays the song that stalls and shows that the one before plays on. */
async function playTheStalledSong() {
  const before = await timedCall(driver, "play song-03 (stalls after 64 bytes)", "player_play", { songId: "song-03", fade: false },
    () => true);
  await new Promise((r) => setTimeout(r, 1000));
  const after = await status();
  console.log(`  a second later: position ${before.positionSecs.toFixed(2)} -> ${after.positionSecs.toFixed(2)} s,`,
    `plays ${after.plays}, paused ${after.paused}`);
}

try {
  ({ driver } = await startSignedIn(desktop, ["--stall-stream", "song-03:64"]));
  // the page's own poll would move its queue; only the commands here count
  await call("player_play", { songId: "song-06", fade: false });
  await waitFor("the Ogg song playing", async () => (await status()).positionSecs > 0.3, 30000, 20);

  await playTheStalledSong();
  await timedCall(driver, "pause", "player_pause", {}, (s) => s.paused);
  await timedCall(driver, "resume (belongs to the song being opened)", "player_resume", {}, () => true);
  let plays = (await status()).plays;
  await timedCall(driver, "play another song", "player_play", { songId: "song-01", fade: false }, (s) => s.plays > plays);
  await waitFor("song-01 playing", async () => (await status()).positionSecs > 0.3, 30000, 20);

  await playTheStalledSong();
  await timedCall(driver, "stop", "player_stop", {}, (s) => !s.active);

  plays = (await status()).plays;
  await call("player_play", { songId: "song-06", fade: false });
  await waitFor("the Ogg song playing again", async () => (await status()).plays > plays, 30000, 20);
  plays = (await status()).plays;
  const failed = (await status()).failed;
  const st = await timedCall(driver, "play a song the server refuses", "player_play", { songId: "nope", fade: false },
    (s) => s.failed > failed);
  console.log(`  plays ${plays} -> ${st.plays}, failure: ${JSON.stringify(st.failure)}`);
} finally {
  await desktop.stop();
}
