// The real pointer over the program's page: X events from xdotool, which go
// through WebKitGTK's own input handling as a user's would, unlike events
// dispatched from script or WebDriver's clicks.
import { sleep, waitFor } from "./harness.mjs";
import { processesOf } from "./procs.mjs";

/** The screen position of the page's (0, 0): found by moving the pointer into
 *  the program's window and seeing where the page saw it. */
export async function pageOffset(desktop, driver) {
  const query = (script) => driver.executeScript(script);
  // right after a restart the program before may still be on its way out
  const [pid] = await waitFor("the program's one process", () => {
    const pids = processesOf(desktop, "vantorin");
    return pids.length === 1 && pids;
  }, 20000, 100);
  const win = await desktop.windowOf(pid);
  await query(
    "window.__lastPointer = null; addEventListener('mousemove', (e) => (window.__lastPointer = { x: e.clientX, y: e.clientY }), true);",
  );
  await desktop.xdotool("mousemove", "--window", win, "300", "300");
  await sleep(50);
  await desktop.xdotool("mousemove_relative", "1", "1");
  const seen = await waitFor("the pointer in the page", () => query("return window.__lastPointer"), 5000, 50);
  const { stdout } = await desktop.xdotool("getmouselocation", "--shell");
  const at = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(at.X) - seen.x, y: Number(at.Y) - seen.y };
}

/** Clicks the middle of the first page element under `selector` (whose
 *  trimmed text is `text`, when given) with the real pointer, scrolled into
 *  view first. `offset`, when given, is the page's from `pageOffset`;
 *  `button` 3 clicks the right button. */
export async function realClick(desktop, driver, selector, { text, offset, button = 1 } = {}) {
  offset ??= await pageOffset(desktop, driver);
  const box = await driver.executeScript(
    `const [selector, text] = arguments;
     const e = [...document.querySelectorAll(selector)].find((e) => text === null || e.textContent.trim() === text);
     if (!e) return null;
     e.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
     const b = e.getBoundingClientRect();
     return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    selector,
    text ?? null,
  );
  if (!box) throw new Error(`nothing to click: no ${selector}${text === undefined ? "" : ` "${text}"`} on the page`);
  await desktop.xdotool("mousemove", String(Math.round(box.x + offset.x)), String(Math.round(box.y + offset.y)));
  await sleep(100);
  await desktop.xdotool("click", String(button));
}

/** Signs in through the form: the fields filled in, the button clicked with
 *  the real pointer; resolves once the library shows. */
export async function signInByHand(desktop, driver, serverUrl, { user = "admin", password = "admin", offset } = {}) {
  const query = (script) => driver.executeScript(script);
  const form = await waitFor("the sign-in form", () => query("return document.querySelector('.login-card')"), 45000, 100);
  const fields = await form.findElements({ css: "input" });
  for (const [field, value] of fields.map((f, i) => [f, [serverUrl, user, password][i]])) {
    await field.clear();
    await field.sendKeys(value);
  }
  await realClick(desktop, driver, ".login-card button[type=submit]", { offset });
  await waitFor("the library", () => query("return document.querySelector('.sidebar') !== null"), 45000, 100);
}

/** Logs out from the settings page with the real pointer; resolves once the
 *  sign-in form shows. */
export async function logOutByHand(desktop, driver, { offset } = {}) {
  const query = (script) => driver.executeScript(script);
  offset ??= await pageOffset(desktop, driver);
  await realClick(desktop, driver, ".sidebar-settings", { offset });
  await waitFor("the settings page", () =>
    query("return [...document.querySelectorAll('.content button')].some((b) => b.textContent.trim() === 'Log out')"), 45000, 50);
  await realClick(desktop, driver, ".content button", { text: "Log out", offset });
  await waitFor("the sign-in form", () => query("return document.querySelector('.login-card') !== null"), 45000, 50);
}

/** A private desktop with keyring and sound server, the test server started
 *  with `serverArgs` and readied by `prepare` (given the server), and the
 *  page signed in to it by hand. Resolves with {server, driver, offset}. */
export async function startSignedInByHand(desktop, serverArgs = [], prepare = async () => {}) {
  await desktop.start();
  await Promise.all([desktop.startKeyring(), desktop.startPulse()]);
  const server = await desktop.startTestServer(serverArgs);
  await prepare(server);
  const driver = await desktop.startDriver();
  await driver.get("app://localhost/index.html");
  const offset = await pageOffset(desktop, driver);
  await signInByHand(desktop, driver, server.url, { offset });
  return { server, driver, offset };
}
