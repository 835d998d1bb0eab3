// Steps through the library in the window, shared by the suites that play
// songs from albums: a click on an element by its text, an album opened
// from the Albums view, and the screen point of a song's row for a real
// click.
import assert from "node:assert/strict";

import { waitFor } from "./harness.mjs";

const LONG = 45000;

/** Clicks (in the page) the first `selector` whose text includes `text`,
 *  once there is one. */
export const clickText = (driver, selector, text) =>
  waitFor(`"${text}" in ${selector}`, () =>
    driver.executeScript(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
       if (!el) return false;
       el.click();
       return true;`,
      selector,
      text,
    ), LONG, 100);

/** Opens the album `name` from the Albums view and waits for its songs. */
export async function openAlbum(driver, name) {
  await clickText(driver, ".sidebar .nav-item", "Albums");
  await clickText(driver, ".album-card", name);
  await waitFor(`the album ${name}`, () =>
    driver.executeScript("return document.querySelectorAll('.track-row .track-title').length > 0"), LONG, 100);
}

/** The screen point at the middle of the album row of `title`, as xdotool
 *  takes it; `offset` is where the page stands on the screen. */
export async function rowPoint(driver, title, offset) {
  const r = await driver.executeScript(
    `const row = [...document.querySelectorAll('.track-row')]
       .find((e) => e.querySelector('.track-title')?.textContent === arguments[0]);
     if (!row) return null;
     row.scrollIntoView({ block: "nearest", behavior: "instant" });
     const b = row.getBoundingClientRect();
     return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    title,
  );
  assert.ok(r, `no row ${title}`);
  return [String(Math.round(r.x + offset.x)), String(Math.round(r.y + offset.y))];
}
