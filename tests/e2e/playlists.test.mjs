// Removing songs from a playlist in the real program while the server is
// slow: to answer for that playlist, while the user opens another playlist
// before the removal lands (the removal still takes the song chosen from
// the playlist it was chosen in); or to make its edits, while the user opens
// the playlist again and removes another song (each removal takes the song
// chosen). Driven by real X pointer events (xdotool); what the server holds
// is read from its own API.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";

import { Desktop, saveArtifact, sleep, stepsInOrder, subsonic, takeScreenshot, waitFor } from "./lib/harness.mjs";
import { realClick, startSignedInByHand } from "./lib/pointer.mjs";

const LONG = 45000;
// the test server answers getPlaylist of this one 2 s late
const SLOW = "Slow list";
const QUICK = "Quick list";
// the test server makes each edit of this one 5 s late
const SLOW_EDITS = "Slow edits";
const EDIT_MS = 5000;
const LISTS = {
  [SLOW]: ["song-01", "song-02", "song-03", "song-04"],
  [QUICK]: ["song-05", "song-06", "song-07", "song-08"],
  [SLOW_EDITS]: ["song-01", "song-02", "song-03", "song-04"],
};

describe("removals from a playlist on a slow server", () => {
  const desktop = new Desktop();
  let server;
  let driver;
  let offset;
  const ids = {};
  const titles = {};
  const step = stepsInOrder(it);

  const query = (script, ...args) => driver.executeScript(script, ...args);
  const click = (selector, text, button) => realClick(desktop, driver, selector, { text, offset, button });
  const shownTitles = () => query("return [...document.querySelectorAll('.album-view .track-title')].map((e) => e.textContent)");
  const heading = () => query("return document.querySelector('.album-view h2')?.firstChild?.textContent ?? null");
  const onServer = async (name) => ((await subsonic(server.url, "getPlaylist", { id: ids[name] })).playlist.entry ?? []).map((e) => e.id);
  const openFromSidebar = (name) => click(".sidebar .nav-playlist .pl-name", name);
  /** Chooses "Remove from playlist" in the menu of the row titled `title`. */
  async function removeByHand(title) {
    await click(".album-view .track-title", title, 3);
    await waitFor("the song menu", () =>
      query("return [...document.querySelectorAll('.context-menu .context-item')].some((e) => e.textContent.trim() === 'Remove from playlist')"),
      5000, 50);
    await click(".context-menu .context-item", "Remove from playlist");
  }

  before(async () => {
    // the playlists exist before the sign-in, so the sidebar lists them
    ({ server, driver, offset } = await startSignedInByHand(desktop, [
      "--slow-playlist", `${SLOW}:2000`, "--slow-playlist-edit", `${SLOW_EDITS}:${EDIT_MS}`,
    ], async (s) => {
      for (const [name, songs] of Object.entries(LISTS)) {
        // filled under another name, whose edits are not slowed
        ids[name] = (await subsonic(s.url, "createPlaylist", { name: `${name} (new)` })).playlist.id;
        for (const id of songs) await subsonic(s.url, "updatePlaylist", { playlistId: ids[name], songIdToAdd: id });
        await subsonic(s.url, "updatePlaylist", { playlistId: ids[name], name });
        titles[name] = [];
        for (const id of songs) titles[name].push((await subsonic(s.url, "getSong", { id })).song.title);
      }
    }));
  });
  after(() => desktop.stop());

  step("removes the song chosen from the playlist it was chosen in, and leaves the one opened meanwhile alone", async () => {
    await waitFor("the playlists in the sidebar", () =>
      query("return document.querySelectorAll('.sidebar .nav-playlist').length === 3"), LONG, 100);
    await openFromSidebar(SLOW);
    await waitFor(`the songs of ${SLOW}`, async () =>
      JSON.stringify(await shownTitles()) === JSON.stringify(titles[SLOW]), LONG, 100);

    const picked = titles[SLOW][1];
    await removeByHand(picked);
    await sleep(300);
    await openFromSidebar(QUICK);
    await waitFor(`the songs of ${QUICK}`, async () =>
      (await heading())?.trim() === QUICK && JSON.stringify(await shownTitles()) === JSON.stringify(titles[QUICK]), LONG, 100);

    // the slow playlist's list answers 2 s after the removal was chosen
    const expected = LISTS[SLOW].filter((_, i) => i !== 1);
    const left = await waitFor(`the removal from ${SLOW}`, async () => {
      const now = await onServer(SLOW);
      return now.length < 4 && now;
    }, LONG, 200).catch(() => onServer(SLOW));
    assert.deepEqual(
      { [SLOW]: left, [QUICK]: await onServer(QUICK) },
      { [SLOW]: expected, [QUICK]: LISTS[QUICK] },
    );
    // the view opened meanwhile still shows its own four songs
    await sleep(1000);
    assert.deepEqual({ heading: (await heading())?.trim(), titles: await shownTitles() }, { heading: QUICK, titles: titles[QUICK] });
    console.log(`screenshot: ${saveArtifact("playlist-removal-other-open.png", await takeScreenshot(driver))}`);

    // Opened again, the slow playlist shows its stored copy until its list
    // answers: that copy already lacks the song removed.
    await openFromSidebar(SLOW);
    const first = await waitFor(`the first rows of ${SLOW}`, async () => {
      const t = await shownTitles();
      return (await heading())?.trim() === SLOW && t.length > 0 && t;
    }, 1500, 20);
    assert.deepEqual(first, titles[SLOW].filter((t) => t !== picked));
  });

  step("removes the two songs chosen when the playlist is opened again before the first removal lands", async () => {
    const shown = titles[SLOW_EDITS];
    const openWithItsSongs = async () => {
      await openFromSidebar(SLOW_EDITS);
      await waitFor(`the songs of ${SLOW_EDITS}`, async () =>
        (await heading())?.trim() === SLOW_EDITS && (await shownTitles()).length > 0, LONG, 50);
      return shownTitles();
    };
    assert.deepEqual(await openWithItsSongs(), shown);
    const [first, second] = [shown[1], shown[2]];
    const t0 = Date.now();
    await removeByHand(first);
    await click(".sidebar .nav-item", "Home");
    await waitFor("the home view", () => query("return document.querySelector('.album-view') === null"), 5000, 50);
    // opened again while the first removal is on its way: the list still
    // holds the song being removed
    assert.deepEqual(await openWithItsSongs(), shown);
    await removeByHand(second);
    const chosenBoth = Date.now() - t0;
    console.log(`both removals chosen ${chosenBoth} ms after the first`);
    assert.ok(chosenBoth < EDIT_MS - 500, `both removals chosen before the first could land (took ${chosenBoth} ms)`);
    assert.deepEqual(await onServer(SLOW_EDITS), LISTS[SLOW_EDITS], "no removal had landed when both were chosen");

    const expected = LISTS[SLOW_EDITS].filter((_, i) => i !== 1 && i !== 2);
    const left = await waitFor("both removals", async () => {
      const now = await onServer(SLOW_EDITS);
      return now.length <= 2 && now;
    }, 4 * EDIT_MS + 10000, 200).catch(() => onServer(SLOW_EDITS));
    const titlesLeft = shown.filter((t) => t !== first && t !== second);
    const onScreen = await waitFor("the view to show what is left", async () => {
      const t = await shownTitles();
      return JSON.stringify(t) === JSON.stringify(titlesLeft) && t;
    }, 10000, 100).catch(() => shownTitles());
    console.log(`screenshot: ${saveArtifact("playlist-removals-opened-again.png", await takeScreenshot(driver))}`);
    assert.deepEqual({ server: left, view: onScreen }, { server: expected, view: titlesLeft });
  });
});
