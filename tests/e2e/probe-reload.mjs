// Probe (not a test): does a reload while playing keep the playing song? The
// real program against the test server's large catalogue under WebDriver and
// Xvfb: plays a row of the fully loaded tracks view (the queue holds the
// library), then reloads the page again and again at random moments of a
// song, half of them close to its end, and compares what the player bar
// shows afterwards with what played right before the reload and with the
// song the saved session names. Prints the page's state on a mismatch.
//   VT_TESTSERVER=build/release/tools/testserver/vantorin-testserver \
//   VANTORIN_BIN=build/release/vantorin node tests/e2e/probe-reload.mjs [rounds]
import { signIn } from "./lib/large-catalogue.mjs";
import { Desktop, invokeInPage, waitFor, sleep } from "./lib/harness.mjs";

const APP_URL = "app://localhost/index.html";
const rounds = Number(process.argv[2] ?? 20);

const desktop = new Desktop();
let driver;
const query = (script, ...args) => driver.executeScript(script, ...args);
const title = () => query("return document.querySelector('.player-bar .player-title')?.textContent ?? null");
const session = () =>
  query(`const s = JSON.parse(localStorage.getItem('vantorin.session') || 'null');
         return s && { index: s.index, position: s.position, length: s.songs.length,
                       title: s.songs[s.index]?.title, duration: s.songs[s.index]?.duration };`);
const status = async () => (await invokeInPage(driver, "player_status", {})).value;

let failures = 0;
try {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  const server = await desktop.startTestServer(["--large"]);
  driver = await desktop.startDriver();
  await driver.manage().setTimeouts({ script: 600_000 });
  await driver.get(APP_URL);
  await signIn(driver, server.url);
  await query("[...document.querySelectorAll('.sidebar .nav-item')].find((e) => e.textContent.trim() === 'Tracks').click()");
  await waitFor("the whole tracks list", () => query(
    `const s = document.querySelector('.tracks-scroll'); const row = document.querySelector('.song-row');
     return row && s.scrollHeight >= 100000 * row.offsetHeight;`), 300000, 200);
  await query("document.querySelectorAll('.song-row')[5].click()");
  await waitFor("a song playing", () => title(), 30000, 100);

  for (let round = 1; round <= rounds; round++) {
    // resume when a reload left the player paused
    if ((await status()).paused) await query("document.querySelector('.player-bar button[title=Play]')?.click()");
    await sleep(300);
    const playing = await title();
    await waitFor("a session save naming the song", async () => (await session())?.title === playing, 20000, 100)
      .catch(() => {});
    const st = await status();
    const duration = (await session())?.duration ?? 0;
    // most reloads so that the song ends while the page comes back, swept
    // over the first 1.5 s after the reload
    const nearEnd = round % 4 !== 0;
    const left = Math.max(0, duration - st.positionSecs) * 1000;
    const wait = nearEnd ? Math.max(0, left - ((round * 137) % 1500)) : Math.random() * Math.min(left, 8000);
    await sleep(wait);
    const before = await title();
    await query("location.reload()");
    // what the player bar shows while the page comes back
    const seen = [];
    const t0 = Date.now();
    while (Date.now() - t0 < 8000) {
      const t = await title().catch(() => null);
      if (t !== null && seen[seen.length - 1]?.title !== t) seen.push({ title: t, ms: Date.now() - t0 });
      await sleep(50);
    }
    const after = await title();
    const saved = await session();
    const ok = after === before && saved?.title === after;
    if (seen.length) console.log(`  first shown ${seen[0].ms} ms after the reload`);
    console.log(`round ${round} (${nearEnd ? "near the end" : "anywhere"}, ${Math.round(left - wait)} ms before the end): ` +
      `before "${before}", after "${after}", saved "${saved?.title}" ${ok ? "ok" : "MISMATCH"}`);
    if (!ok) {
      failures++;
      console.log("  titles seen after the reload:", JSON.stringify(seen));
      console.log("  saved session:", JSON.stringify(saved));
      console.log("  player_status:", JSON.stringify(await status()));
      console.log("  page:", JSON.stringify(await query(
        `return { queueRows: document.querySelectorAll('.queue-row').length,
                  active: document.querySelector('.queue-row.active .song-title, .queue-row.active')?.textContent?.slice(0, 80),
                  time: document.querySelector('.player-bar')?.textContent?.slice(0, 160) };`)));
    }
  }
} finally {
  console.log(`${failures} mismatches in ${rounds} reloads`);
  await desktop.stop();
}
