// Probe (not a test): what does the program do when the server answers a
// song's stream with something that is no audio but names another host (a
// DASH manifest whose segment lies on a loopback listener that accepts and
// never answers)? The real program under WebDriver and Xvfb: plays the song,
// then asks for the status a few times and stops, and
// prints how long each answer took and how many connections the listener saw.
//   VT_TESTSERVER=build/test/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/test/vantorin node tests/e2e/probe-foreign-body.mjs
import { writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

import { signIn } from "./lib/large-catalogue.mjs";
import { callInPage, Desktop, sleep, timedCall } from "./lib/harness.mjs";

const APP_URL = "app://localhost/index.html";
const desktop = new Desktop();
let driver;

let connections = 0;
const held = [];
const silent = createServer((socket) => {
  connections += 1;
  held.push(socket);
});
await new Promise((done) => silent.listen(0, "127.0.0.1", done));
const { port } = silent.address();

try {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  const manifest = join(desktop.root, "manifest.mpd");
  writeFileSync(
    manifest,
    `<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"
     type="static" mediaPresentationDuration="PT3S" minBufferTime="PT1S">
  <Period>
    <AdaptationSet mimeType="audio/mp4">
      <Representation id="audio" bandwidth="128000" codecs="mp4a.40.2" audioSamplingRate="44100">
        <BaseURL>http://127.0.0.1:${port}/seg.mp4</BaseURL>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>
`,
  );
  const server = await desktop.startTestServer(["--stream-body", manifest]);
  driver = await desktop.startDriver();
  await driver.get(APP_URL);
  await signIn(driver, server.url);
  await timedCall(driver, "play the manifest song", "player_play", { songId: "song-01", fade: false });
  for (let i = 0; i < 5; i++) {
    await sleep(500);
    await timedCall(driver, `status ${i + 1}`, "player_status", {});
  }
  await timedCall(driver, "stop", "player_stop", {});
  await timedCall(driver, "status after stop", "player_status", {});
  console.log(`connections to the listener named in the manifest: ${connections}`);
} finally {
  await desktop.stop();
  for (const socket of held) socket.destroy();
  silent.close();
}
