// Probe (not a test): does a seek back into what has arrived take over at
// once while the callback thread waits for bytes still on their way? The
// real program under WebDriver and Xvfb, the test server's streams paced at
// PROBE_THROTTLE KiB/s (default 8). For the song PROBE_SONG (default the
// 8 s MP3 at 192 kbit/s): (1) seeks ahead of the download and back at once;
// (2) lets playback run into the end of what has arrived and seeks back.
// With a throttle the download outpaces, (2) seeks back in a song playing
// at full speed, for comparison.
// Prints how long after the seek back playback moved on from its target.
//   VT_TESTSERVER=build/test/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/test/vantorin node tests/e2e/probe-seek-back.mjs
import { startSignedIn } from "./lib/large-catalogue.mjs";
import { callInPage, Desktop, waitFor } from "./lib/harness.mjs";

const song = process.env.PROBE_SONG ?? "song-01";
const throttle = process.env.PROBE_THROTTLE ?? "8";
const desktop = new Desktop();
let driver;
const status = () => callInPage(driver, "player_status", {});
const call = (command, args) => callInPage(driver, command, args);

/** Seeks to `target`, then polls until playback has moved 20 ms past it. */
async function seekBack(what, target) {
  const t0 = performance.now();
  await call("player_seek", { positionSecs: target });
  let shown;
  let st;
  for (;;) {
    st = await status();
    if (shown === undefined && Math.abs(st.positionSecs - target) < 0.05) shown = performance.now() - t0;
    if (st.positionSecs > target + 0.02 || performance.now() - t0 > 30000) break;
  }
  console.log(`${what}: target shown after ${shown?.toFixed(1)} ms, playing on from it after ` +
    `${(performance.now() - t0).toFixed(1)} ms:`, JSON.stringify(st));
}

try {
  ({ driver } = await startSignedIn(desktop, ["--throttle", throttle]));
  // the page's own poll would move its queue; only the commands here count
  await call("player_play", { songId: song, fade: false });
  await waitFor("the song playing", async () => (await status()).positionSecs > 0.3, 30000, 20);
  await call("player_seek", { positionSecs: 7.5 });
  await new Promise((r) => setTimeout(r, 300));
  console.log("seek ahead of the download:", JSON.stringify(await status()));
  await seekBack("seek back while a seek waits", 0.2);

  // Playback runs into the end of what has arrived and then goes on no
  // faster than the bytes come: its renders wait for them.
  let rate = 1;
  let ms = 0;
  const t0 = performance.now();
  while (rate > 0.5 && performance.now() - t0 < 30000) {
    const p0 = (await status()).positionSecs;
    await new Promise((r) => setTimeout(r, 1000));
    rate = (await status()).positionSecs - p0;
    ms = performance.now() - t0;
  }
  console.log(`after ${ms.toFixed(0)} ms playback moves ${rate.toFixed(2)} s a second, at:`,
    JSON.stringify(await status()));
  await seekBack("seek back while a render waits", 0.5);
} finally {
  await desktop.stop();
}
