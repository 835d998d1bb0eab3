// Steps shared by the benchmarks and probes that drive the real program
// against the test server's large catalogue through WebDriver.
import { waitFor } from "./harness.mjs";

/** Runs `body` (an async function's body; `args` holds the arguments) in the
 *  page and resolves with what it returns. */
export const runInPage = (driver, body, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`,
    ...args,
  );

/** Signs in as the test server's account and waits for the library. */
export async function signIn(driver, serverUrl) {
  const query = (script) => driver.executeScript(script);
  const form = await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), 60000);
  const [serverField, userField, passwordField] = await form.findElements({ css: "input" });
  await serverField.sendKeys(serverUrl);
  await userField.sendKeys("admin");
  await passwordField.sendKeys("admin");
  await (await form.findElement({ css: "button[type=submit]" })).click();
  await waitFor("the library", () => query("return document.querySelector('.sidebar') !== null"), 60000, 100);
}

/** Opens Tracks and presses its Play button: the whole library is queued and
 *  the first song starts. */
/** For the probes: a private desktop with keyring and sound server, the
 *  test server started with `serverArgs`, and the page signed in to it.
 *  Resolves with {server, driver}. */
export async function startSignedIn(desktop, serverArgs) {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  const server = await desktop.startTestServer(serverArgs);
  const driver = await desktop.startDriver();
  await driver.get("app://localhost/index.html");
  await signIn(driver, server.url);
  return { server, driver };
}

export async function playLibraryFromTracks(driver) {
  const query = (script) => driver.executeScript(script);
  await query("[...document.querySelectorAll('.sidebar .nav-item')].find((e) => e.textContent.trim() === 'Tracks').click()");
  const play = await waitFor("the tracks view's Play button", () =>
    query("const b = document.querySelector('.tracks-toolbar .btn-accent'); return b && !b.disabled ? b : null"), 60000, 100);
  await play.click();
}

/** A page script: opens Tracks and answers { first, full }, the times in ms
 *  until the first row shows and until the whole library is in (its scroll
 *  height holds 100,000 rows); full is -1 after five minutes. */
export const OPEN_TRACKS_AND_TIME_LOAD = `
  const t0 = performance.now();
  [...document.querySelectorAll('.sidebar .nav-item')].find((e) => e.textContent.trim() === 'Tracks').click();
  let first = 0;
  for (;;) {
    await new Promise((r) => requestAnimationFrame(() => r()));
    const scroller = document.querySelector('.tracks-scroll');
    const row = document.querySelector('.song-row');
    if (row && !first) first = performance.now() - t0;
    if (row && scroller.scrollHeight >= 100000 * row.offsetHeight) return { first, full: performance.now() - t0 };
    if (performance.now() - t0 > 300000) return { first, full: -1 };
  }`;
