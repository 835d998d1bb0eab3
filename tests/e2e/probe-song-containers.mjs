// Probe (not a test): do songs in the containers a server without a
// transcoding rule sends as they are (AIFF, WavPack, ALAC in CAF) play? The
// real program under WebDriver and Xvfb; for each container the test server
// answers every stream with one such song, made here by ffmpeg (the CAF one
// over a slow network, as its packet table follows its audio). Plays it and
// prints the status for a few seconds: active, the position moving and no
// failure is what playing looks like.
//   VT_TESTSERVER=build/test/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/test/vantorin node tests/e2e/probe-song-containers.mjs
import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { startSignedIn } from "./lib/large-catalogue.mjs";
import { callInPage, Desktop, sleep, waitFor } from "./lib/harness.mjs";

const songs = [
  { name: "AIFF", file: "song.aiff", codec: "pcm_s16be", serverArgs: [] },
  { name: "WavPack", file: "song.wv", codec: "wavpack", serverArgs: [] },
  { name: "ALAC in CAF", file: "song.caf", codec: "alac", serverArgs: ["--throttle", "256"] },
];

let failed = 0;
for (const song of songs) {
  const desktop = new Desktop();
  try {
    const body = join(desktop.root, song.file);
    execFileSync("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=44100:duration=20", "-ac", "2", "-c:a", song.codec, body]);
    const { driver } = await startSignedIn(desktop, ["--stream-body", body, ...song.serverArgs]);
    const status = () => callInPage(driver, "player_status", {});
    await callInPage(driver, "player_play", { songId: "song-01", fade: false });
    await waitFor(`the ${song.name} song opened or failed`, async () => {
      const st = await status();
      return st.plays > 0 || st.failed > 0;
    }, 30000, 50);
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await sleep(500);
      seen.push(await status());
    }
    const moving = seen.every((st, i) => i === 0 || st.positionSecs > seen[i - 1].positionSecs);
    const playing = seen.every((st) => st.active && st.failed === 0) && moving;
    if (!playing) failed++;
    console.log(`${song.name}: ${playing ? "plays" : "DOES NOT PLAY"}; positions`,
      seen.map((st) => st.positionSecs.toFixed(2)).join(" "), "last status", JSON.stringify(seen.at(-1)));
    await callInPage(driver, "player_stop", {});
  } finally {
    await desktop.stop();
  }
}
process.exitCode = failed ? 1 : 0;
