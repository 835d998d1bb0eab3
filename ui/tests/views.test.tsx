import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlaylistDetail, Song } from "../src/api/types";
import { AlbumView } from "../src/views/AlbumView";
import { HomeView } from "../src/views/HomeView";
import { PlaylistView } from "../src/views/PlaylistView";
import { ContextMenu } from "../src/components/ContextMenu";
import type { MenuRequest } from "../src/shell/playback";
import { readCopy, writeCopy } from "../src/api/copies";
import { copyKey, playlistKey } from "../src/api/swr";
import { visibleRows } from "../src/components/Windowed";
import { locateChoice, type EntryEdit } from "../src/views/playlistEntries";
import { createLibraryList, type LibraryList } from "../src/views/libraryList";
import { createSortedView, type SortKey } from "../src/views/sorting";
import { SongList } from "../src/views/SongList";
import { TracksView } from "../src/views/TracksView";
import { flush, installFakeBridge, settle, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const song = (id: string, extra: Partial<Song> = {}): Song => ({ id, title: id, ...extra });
const ids = (list: Song[]) => list.map((x) => x.id);
const rows = (sel = ".song-row") => Array.from(document.querySelectorAll(sel)) as HTMLElement[];

describe("tracks view", () => {
  function mount(library: Song[], known: LibraryList = createLibraryList()) {
    fake.reply("nd_get_songs", (a) => library.slice(a.offset as number, (a.offset as number) + (a.size as number)));
    const onPlay = vi.fn();
    const onContext = vi.fn();
    const onBulkContext = vi.fn();
    const view = render(() => (
      <TracksView library={known} onPlay={onPlay} onContext={onContext} onBulkContext={onBulkContext} />
    ));
    return { onPlay, onContext, onBulkContext, unmount: view.unmount };
  }

  it("loads page by page until an empty page, skipping repeated songs, and stores the list", async () => {
    // a full first page of which only three songs are distinct
    const library = Array.from({ length: 500 }, (_, i) => song(`s${i % 3}`));
    mount(library);
    await settle();
    expect(fake.argsOf("nd_get_songs")).toEqual([
      { offset: 0, size: 500 },
      { offset: 500, size: 500 },
    ]);
    expect(rows().map((r) => r.querySelector(".song-title")!.textContent)).toEqual(["s0", "s1", "s2"]);
    expect(await readCopy(copyKey("", "tracks:"))).toHaveLength(3);
    expect(localStorage.getItem("swr:tracks:")).toBeNull();
  });

  it("shows the stored copy until the whole library is in, then the fresh list", async () => {
    await writeCopy(copyKey("", "tracks:"), [song("old")]);
    const pages: ((v: Song[]) => void)[] = [];
    fake.reply("nd_get_songs", () => new Promise<Song[]>((r) => pages.push(r)));
    render(() => <TracksView library={createLibraryList()} onPlay={() => {}} onContext={() => {}} onBulkContext={() => {}} />);
    await settle();
    expect(rows().map((r) => r.querySelector(".song-title")!.textContent)).toEqual(["old"]);
    pages[0]([song("n1")]);
    await settle();
    expect(rows()).toHaveLength(1);
    expect(rows()[0].querySelector(".song-title")!.textContent).toBe("old");
    pages[1]([]);
    await settle();
    expect(rows().map((r) => r.querySelector(".song-title")!.textContent)).toEqual(["n1"]);
  });

  it("shows an earlier visit's list at once, loads the library again and keeps the songs that did not change", async () => {
    const known = createLibraryList();
    const first = mount([song("a"), song("b"), song("c")], known);
    await settle();
    fireEvent.click(screen.getByText("▶ Play"));
    const before = first.onPlay.mock.calls[0][0] as Song[];
    first.unmount();
    // a copy the earlier visit never saw is not read while its list is known
    await writeCopy(copyKey("", "tracks:"), [song("stale")]);

    const pages: ((v: Song[]) => void)[] = [];
    fake.reply("nd_get_songs", () => new Promise<Song[]>((r) => pages.push(r)));
    const onPlay = vi.fn();
    render(() => <TracksView library={known} onPlay={onPlay} onContext={() => {}} onBulkContext={() => {}} />);
    const titles = () => rows().map((r) => r.querySelector(".song-title")!.textContent);
    expect(titles()).toEqual(["a", "b", "c"]);
    await settle();
    pages[0]([song("a"), song("b", { title: "B2" }), song("c")]);
    await settle();
    expect(titles()).toEqual(["a", "b", "c"]);
    pages[1]([]);
    await settle();
    expect(titles()).toEqual(["a", "B2", "c"]);
    fireEvent.click(screen.getByText("▶ Play"));
    const after = onPlay.mock.calls[0][0] as Song[];
    expect([after[0] === before[0], after[1] === before[1], after[2] === before[2]]).toEqual([true, false, true]);
    expect((await readCopy<Song[]>(copyKey("", "tracks:")))!.map((x) => x.title)).toEqual(["a", "B2", "c"]);
    expect(known.known(copyKey("", "tracks:"))?.songs).toEqual(after);
    expect(known.known(copyKey("", "tracks:1"))).toBeUndefined();
  });

  it("never puts a stored copy back over a library that answered first", async () => {
    await writeCopy(copyKey("", "tracks:"), [song("gone")]);
    mount([]);
    await settle();
    expect(rows()).toHaveLength(0);
    expect(screen.getByText("No songs in this library.")).toBeTruthy();
  });

  it("keeps only the rows in view in the page, and maps a click on them to their place in the list", async () => {
    const library = Array.from({ length: 100_000 }, (_, i) => song(`s${i}`));
    const { onPlay } = mount(library);
    await settle();
    await vi.waitFor(() => expect(fake.argsOf("nd_get_songs")).toHaveLength(201), { timeout: 5000 });
    await settle();
    expect(rows().length).toBeGreaterThan(10);
    expect(rows().length).toBeLessThan(40);
    const before = rows();
    before[0].focus();
    // jsdom lays nothing out: let every element report the document scrolled
    // down by 1,000 rows of 54 px
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue(new DOMRect(0, -54_000, 800, 54));
    window.dispatchEvent(new Event("scroll"));
    const first = rows()[0];
    expect(first.querySelector(".song-title")!.textContent).toBe(`s${1000 - 8}`);
    // the rows that scrolled out show the rows that came in; the focus does
    // not follow a row to another song
    expect(rows().filter((r) => before.includes(r))).toHaveLength(Math.min(before.length, rows().length));
    expect(document.activeElement).toBe(document.body);
    fireEvent.click(first);
    expect(onPlay.mock.calls[0][0]).toHaveLength(100_000);
    expect(onPlay.mock.calls[0][1]).toBe(992);
  }, 20_000);

  it("says so when the library is empty", async () => {
    mount([]);
    expect(screen.getByText("Loading library…")).toBeTruthy();
    await flush(10);
    expect(screen.getByText("No songs in this library.")).toBeTruthy();
  });

  it("selects with ctrl and shift and opens the bulk menu only on a selected row", async () => {
    const library = Array.from({ length: 10 }, (_, i) => song(`s${i}`));
    const { onPlay, onContext, onBulkContext } = mount(library);
    await flush(10);
    fireEvent.click(rows()[2], { ctrlKey: true });
    fireEvent.click(rows()[5], { shiftKey: true });
    expect(onPlay).not.toHaveBeenCalled();
    expect(rows().map((r) => r.classList.contains("song-row-selected"))).toEqual(
      [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((i) => i >= 2 && i <= 5),
    );
    fireEvent.contextMenu(rows()[3]);
    expect(ids(onBulkContext.mock.calls[0][1])).toEqual(["s2", "s3", "s4", "s5"]);
    fireEvent.contextMenu(rows()[8]);
    expect(onContext).toHaveBeenCalledTimes(1);
    expect(onContext.mock.calls[0][2]).toBe(8);
    expect(rows().some((r) => r.classList.contains("song-row-selected"))).toBe(false);

    // ctrl-click toggles; one selected row gives the single menu
    fireEvent.click(rows()[1], { ctrlKey: true });
    fireEvent.click(rows()[4], { ctrlKey: true });
    fireEvent.click(rows()[4], { ctrlKey: true });
    fireEvent.contextMenu(rows()[1]);
    expect(onContext).toHaveBeenCalledTimes(2);
    expect(onBulkContext).toHaveBeenCalledTimes(1);

    fireEvent.click(rows()[7]);
    expect(onPlay).toHaveBeenCalledWith(expect.any(Array), 7);
  });

  const titles = (sel: string) => rows(sel).map((r) => r.querySelector(".song-title")!.textContent);

  it("keeps a selection on its songs when the fresh list replaces the stored one", async () => {
    await writeCopy("swr:tracks:", [song("d"), song("b"), song("a")]);
    const pages: ((v: Song[]) => void)[] = [];
    fake.reply("nd_get_songs", () => new Promise<Song[]>((r) => pages.push(r)));
    const onBulkContext = vi.fn();
    render(() => (
      <TracksView library={createLibraryList()} onPlay={() => {}} onContext={() => {}} onBulkContext={onBulkContext} />
    ));
    await settle();
    fireEvent.click(rows()[1], { ctrlKey: true });
    fireEvent.click(rows()[2], { shiftKey: true });
    // one new song at the top moves every stored one down a row
    pages[0]([song("c"), song("d"), song("b"), song("a")]);
    await settle();
    pages[1]([]);
    await settle();
    expect(titles(".song-row")).toEqual(["c", "d", "b", "a"]);
    expect(titles(".song-row-selected")).toEqual(["b", "a"]);
    fireEvent.contextMenu(rows()[2]);
    expect(ids(onBulkContext.mock.calls[0][1])).toEqual(["b", "a"]);
  });

  it("keeps a selection on its song when a page sorts new songs in before it", async () => {
    const pages: ((v: Song[]) => void)[] = [];
    fake.reply("nd_get_songs", () => new Promise<Song[]>((r) => pages.push(r)));
    render(() => <TracksView library={createLibraryList()} onPlay={() => {}} onContext={() => {}} onBulkContext={() => {}} />);
    await settle();
    pages[0]([song("d"), song("b")]);
    await settle();
    fireEvent.change(document.querySelector(".sort-select")!, { target: { value: "title" } });
    fireEvent.click(rows()[1], { ctrlKey: true });
    expect(titles(".song-row-selected")).toEqual(["d"]);
    pages[1]([song("a"), song("c")]);
    await settle();
    expect(titles(".song-row")).toEqual(["a", "b", "c", "d"]);
    expect(titles(".song-row-selected")).toEqual(["d"]);
  });

  it("sorts stably, with missing values as zero or empty", () => {
    const list = [
      song("a", { playCount: 2, created: "2024-01-02" }),
      song("b"),
      song("c", { playCount: 5, created: "2024-03-01" }),
      song("d", { playCount: 0 }),
    ];
    expect(ids([...createSortedView()(list, "plays")])).toEqual(["c", "a", "b", "d"]);
    expect(ids([...createSortedView()(list, "recent")])).toEqual(["c", "a", "b", "d"]);
    expect(ids([...createSortedView()([song("B", { title: "b" }), song("a", { title: "A" })], "title")])).toEqual(["a", "B"]);
    expect(ids(list)).toEqual(["a", "b", "c", "d"]);
  });

  it.each(["title", "artist", "plays", "recent", "duration"] as SortKey[])(
    "keeps %s order as pages arrive, as one stable sort of the whole list would",
    (order) => {
      const view = createSortedView();
      const growing: Song[] = [];
      let n = 0;
      const more = (count: number) => {
        for (let k = 0; k < count; k++, n++) {
          growing.push(song(`s${n}`, { title: `T${(n * 7) % 5}`, artist: n % 3 ? `A${n % 4}` : undefined, playCount: n % 4 || undefined, created: n % 5 ? `2024-0${(n % 9) + 1}` : undefined, duration: n % 6 }));
        }
      };
      for (const size of [7, 0, 5, 11]) {
        more(size);
        const reference = [...growing].map((x, i) => ({ x, i }));
        const key = (x: Song): string | number =>
          order === "title" ? x.title.toLowerCase() : order === "artist" ? (x.artist ?? "").toLowerCase() : order === "plays" ? -(x.playCount ?? 0) : order === "recent" ? x.created ?? "" : x.duration ?? 0;
        reference.sort((p, q) => {
          const a = key(p.x);
          const b = key(q.x);
          const c = a < b ? -1 : a > b ? 1 : 0;
          return (order === "recent" ? -c : c) || p.i - q.i;
        });
        expect(ids([...view(growing, order)])).toEqual(ids(reference.map((r) => r.x)));
      }
      expect(view(growing, "default")).toBe(growing);
    },
  );

  it.each([
    ["at the top", 100, 54, 0, 600, 0, 20],
    ["scrolled into the middle", 1000, 54, -5400, 600, 92, 120],
    ["at the end", 100, 54, -5000, 600, 84, 100],
    ["far below the view", 100, 54, 2000, 600, 0, 0],
  ])("rows in view %s", (_name, rows_, pitch, top, height, start, end) => {
    expect(visibleRows(rows_, pitch, top, height)).toEqual({ start, end });
  });
});

describe("song list", () => {
  it("follows a list that shrinks and grows, and marks only the playing row", () => {
    const [songs, setSongs] = createSignal(["a", "b", "c", "d", "e"].map((id) => song(id)));
    const [playing, setPlaying] = createSignal<string>("b");
    const onPlay = vi.fn();
    render(() => <SongList songs={songs()} playingId={playing()} onPlay={onPlay} onContext={() => {}} />);
    const titles = () => rows().map((r) => r.querySelector(".song-title")!.textContent);
    const active = () => rows().flatMap((r, i) => (r.classList.contains("song-row-active") ? [i] : []));
    expect(active()).toEqual([1]);
    setSongs(songs().slice(3));
    expect(titles()).toEqual(["d", "e"]);
    setPlaying("e");
    expect(active()).toEqual([1]);
    setSongs([song("x"), ...songs()]);
    expect(titles()).toEqual(["x", "d", "e"]);
    expect(active()).toEqual([2]);
    fireEvent.click(rows()[2]);
    expect(onPlay).toHaveBeenCalledWith(songs(), 2);
  });
});

describe("browse views", () => {
  it("lists genres title-cased with counts and opens them by their stored name", async () => {
    fake.reply("nd_get_genres", () => [
      { value: "hip-hop", songCount: 12 },
      { value: "r&b", songCount: 4, albumCount: 3 },
    ]);
    fake.reply("nd_get_albums", (a) => (a.listType === "newest" ? [{ id: "al1", name: "New" }] : []));
    const onOpenGenre = vi.fn();
    render(() => <HomeView onOpenGenre={onOpenGenre} onOpenAlbum={() => {}} />);
    await flush(10);
    expect(screen.getByText("12 songs")).toBeTruthy();
    expect(screen.getByText("4 songs · 3 albums")).toBeTruthy();
    fireEvent.click(screen.getByText("Hip-Hop"));
    expect(onOpenGenre).toHaveBeenCalledWith("hip-hop");
    expect(screen.queryByText("Recently played")).toBeNull();
    expect(screen.getByText("Recently added")).toBeTruthy();
  });

  it("shows an album's line, plays it and shuffles a copy", async () => {
    const songs = [song("a", { track: 1 }), song("b"), song("c", { track: 3 })];
    fake.reply("nd_get_album", () => ({ id: "al", name: "Blue", artist: "Ann", year: 0, song: songs }));
    const onPlay = vi.fn();
    render(() => (
      <AlbumView id="al" backLabel="Albums" onBack={() => {}} onPlay={onPlay} onContext={() => {}} playingId="b" />
    ));
    expect(screen.getByText("Loading album…")).toBeTruthy();
    await flush(10);
    expect(screen.getByText("Ann · 3 tracks")).toBeTruthy();
    expect(rows(".track-row")[1].querySelector(".track-num")!.textContent).toBe("·");
    expect(rows(".track-row")[1].classList.contains("song-row-active")).toBe(true);
    fireEvent.click(screen.getByText("▶ Play"));
    expect(onPlay).toHaveBeenLastCalledWith(songs, 0);
    fireEvent.click(screen.getByText("Shuffle"));
    const shuffled = onPlay.mock.calls[1][0] as Song[];
    expect(shuffled).not.toBe(songs);
    expect(ids(shuffled).sort()).toEqual(["a", "b", "c"]);
    expect(ids(songs)).toEqual(["a", "b", "c"]);
  });
});

describe("playlist view", () => {
  it("removes one entry by position, renames, and deletes after confirming", async () => {
    const x = song("x");
    fake.reply("nd_get_playlist", () => ({ id: "p", name: "Mix", duration: 61, entry: [x, x, x] }));
    const onContext = vi.fn();
    const onChanged = vi.fn();
    const onDeleted = vi.fn();
    render(() => (
      <PlaylistView
        id="p"
        onPlay={() => {}}
        onContext={onContext}
        onBulkContext={() => {}}
        onChanged={onChanged}
        onDeleted={onDeleted}
      />
    ));
    await flush(10);
    expect(screen.getByText("Playlist · 3 tracks · 1:01")).toBeTruthy();
    fireEvent.contextMenu(rows(".track-row")[2]);
    const extra = onContext.mock.calls[0][3];
    expect(extra.map((i: { label: string }) => i.label)).toEqual(["Remove from playlist"]);
    extra[0].action();
    await flush(10);
    expect(fake.argsOf("nd_remove_from_playlist")).toEqual([{ playlistId: "p", index: 2 }]);
    expect(onChanged).toHaveBeenCalledTimes(1);
    // the list checked before the removal, and the one fetched after it
    expect(fake.argsOf("nd_get_playlist")).toHaveLength(3);

    fireEvent.click(screen.getByTitle("Rename"));
    const input = document.querySelector(".rename-form input") as HTMLInputElement;
    fireEvent.input(input, { target: { value: "   " } });
    fireEvent.submit(input.form!);
    await flush();
    expect(fake.argsOf("nd_update_playlist")).toEqual([]);
    fireEvent.input(input, { target: { value: " Road " } });
    fireEvent.submit(input.form!);
    await flush(10);
    expect(fake.argsOf("nd_update_playlist")).toEqual([{ playlistId: "p", name: "Road" }]);
    expect(onChanged).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByText("Delete"));
    expect(fake.argsOf("nd_delete_playlist")).toEqual([]);
    fireEvent.click(screen.getByText("Confirm delete?"));
    await flush();
    expect(fake.argsOf("nd_delete_playlist")).toEqual([{ id: "p" }]);
    expect(onDeleted).toHaveBeenCalled();
  });

  const titles = () => rows(".track-row").map((r) => r.querySelector(".track-title")!.textContent);
  const never = () => new Promise<never>(() => {});

  function mountPlaylist(onNotice: (text: string) => void = () => {}) {
    const onContext = vi.fn();
    const view = render(() => (
      <PlaylistView
        id="p"
        onPlay={() => {}}
        onContext={onContext}
        onBulkContext={() => {}}
        onChanged={() => {}}
        onDeleted={() => {}}
        onNotice={onNotice}
      />
    ));
    /** Chooses "Remove from playlist" on the row shown at `index`. */
    const removeAt = async (index: number) => {
      fireEvent.contextMenu(rows(".track-row")[index]);
      onContext.mock.calls[onContext.mock.calls.length - 1][3][0].action();
      await settle();
    };
    return { removeAt, unmount: view.unmount };
  }

  it.each([
    ["answers", true],
    ["is still out when the user leaves", false],
  ])("never shows a removed song again when reopened while the server is slow (the list after the removal %s)", async (_, answers) => {
    const four = { id: "p", name: "Mix", entry: ["a", "b", "c", "d"].map((id) => song(id)) };
    const three = { ...four, entry: four.entry.filter((s) => s.id !== "b") };
    let removed = false;
    fake.reply("nd_remove_from_playlist", () => {
      removed = true;
      return null;
    });
    fake.reply("nd_get_playlist", () => (!removed ? four : answers ? three : never()));
    const first = mountPlaylist();
    await settle();
    expect(titles()).toEqual(["a", "b", "c", "d"]);
    await first.removeAt(1);
    expect(fake.argsOf("nd_remove_from_playlist")).toEqual([{ playlistId: "p", index: 1 }]);
    // the list stays on screen, without the removed song, while it refreshes
    expect(titles()).toEqual(["a", "c", "d"]);
    first.unmount();

    fake.reply("nd_get_playlist", never);
    mountPlaylist();
    await settle();
    expect(titles()).toEqual(["a", "c", "d"]);
  });

  it.each([
    ["the list is unchanged", "abcd", "abcd", 2, 2, undefined],
    ["the song moved", "abcd", "acd", 2, 1, undefined],
    ["the song is gone", "abcd", "acd", 1, undefined, "“b” is no longer in this playlist"],
    ["the song moved and stands twice", "acbc", "cabc", 1, undefined, "“c” has moved in this playlist; nothing was removed"],
  ])("removes the picked song from a list that changed on the server: %s", async (_, shown, server, at, sent, notice) => {
    const list = (ids: string) => ({ id: "p", name: "Mix", entry: [...ids].map((id) => song(id)) });
    fake.reply("nd_get_playlist", () => list(shown));
    const onNotice = vi.fn();
    const view = mountPlaylist(onNotice);
    await settle();
    const onServer = [...server];
    fake.reply("nd_get_playlist", () => list(onServer.join("")));
    fake.reply("nd_remove_from_playlist", (a) => onServer.splice(a.index as number, 1) && null);
    await view.removeAt(at);
    expect(fake.argsOf("nd_remove_from_playlist")).toEqual(sent === undefined ? [] : [{ playlistId: "p", index: sent }]);
    if (notice === undefined) expect(onNotice).not.toHaveBeenCalled();
    else expect(onNotice).toHaveBeenCalledWith(notice);
    // the list on screen is the server's now
    const after = [...server];
    if (sent !== undefined) after.splice(sent, 1);
    expect(titles()).toEqual(after);
  });

  /** Two playlists on a server whose replies to `getPlaylist` of the
   *  playlists in `held` wait until `release` lets them go, and whose
   *  removals wait likewise while `holdRemovals` is set. */
  function playlistServer(lists: Record<string, string>) {
    const onServer = Object.fromEntries(Object.entries(lists).map(([id, songs]) => [id, [...songs]]));
    const detail = (id: string) => ({ id, name: id.toUpperCase(), entry: onServer[id].map((s) => song(s)) });
    const held = new Set<string>();
    let holdRemovals = false;
    let waiting: (() => void)[] = [];
    const wait = <T,>(answer: () => T) => new Promise<T>((r) => waiting.push(() => r(answer())));
    fake.reply("nd_get_playlist", (a) => {
      const id = a.id as string;
      return held.has(id) ? wait(() => detail(id)) : detail(id);
    });
    fake.reply("nd_remove_from_playlist", (a) => {
      const remove = () => onServer[a.playlistId as string].splice(a.index as number, 1) && null;
      return holdRemovals ? wait(remove) : remove();
    });
    return {
      onServer: (id: string) => onServer[id].join(""),
      hold: (id: string) => held.add(id),
      holdRemovals: () => (holdRemovals = true),
      async release() {
        held.clear();
        holdRemovals = false;
        const now = waiting;
        waiting = [];
        for (const go of now) go();
        await settle();
      },
    };
  }

  it("removes the song from the playlist it was chosen in when another playlist is opened before the removal lands", async () => {
    const server = playlistServer({ l1: "abcd", l2: "efgh" });
    const [id, setId] = createSignal("l1");
    const onContext = vi.fn();
    const onChanged = vi.fn();
    render(() => (
      <PlaylistView id={id()} onPlay={() => {}} onContext={onContext} onBulkContext={() => {}} onChanged={onChanged} onDeleted={() => {}} />
    ));
    await settle();
    fireEvent.contextMenu(rows(".track-row")[1]);
    server.hold("l1");
    onContext.mock.calls[0][3][0].action();
    await settle();
    setId("l2");
    await settle();
    expect(titles()).toEqual(["e", "f", "g", "h"]);

    await server.release();
    expect(fake.argsOf("nd_remove_from_playlist")).toEqual([{ playlistId: "l1", index: 1 }]);
    expect([server.onServer("l1"), server.onServer("l2")]).toEqual(["acd", "efgh"]);
    expect(titles()).toEqual(["e", "f", "g", "h"]);
    const stored = async (pl: string) => ((await readCopy<PlaylistDetail>(copyKey("", playlistKey(pl))))?.entry ?? []).map((s) => s.id).join("");
    expect([await stored("l1"), await stored("l2")]).toEqual(["acd", "efgh"]);
    // the sidebar's counts follow
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("names only the playlist renamed when another one is opened before the rename lands", async () => {
    const server = playlistServer({ l1: "ab", l2: "cd" });
    let land = () => {};
    fake.reply("nd_update_playlist", () => new Promise<null>((r) => (land = () => r(null))));
    const [id, setId] = createSignal("l1");
    render(() => (
      <PlaylistView id={id()} onPlay={() => {}} onContext={() => {}} onBulkContext={() => {}} onChanged={() => {}} onDeleted={() => {}} />
    ));
    await settle();
    fireEvent.click(screen.getByTitle("Rename"));
    const input = document.querySelector(".rename-form input") as HTMLInputElement;
    fireEvent.input(input, { target: { value: "Road" } });
    fireEvent.submit(input.form!);
    setId("l2");
    await settle();
    // a second look at the list on screen would hide a change made to it
    server.hold("l2");
    land();
    await settle();
    expect(fake.argsOf("nd_update_playlist")).toEqual([{ playlistId: "l1", name: "Road" }]);
    expect(document.querySelector("h2")!.textContent).toBe("L2 ✎");
    expect((await readCopy<PlaylistDetail>(copyKey("", playlistKey("l2"))))?.name).toBe("L2");
    // the first playlist's copy from before the rename is not shown again
    expect(await readCopy(copyKey("", playlistKey("l1")))).toBeUndefined();
  });

  /** A copy of the view of playlist "p" of its own, as each visit opens one. */
  function mountCopy() {
    const onContext = vi.fn();
    const view = render(() => (
      <PlaylistView id="p" onPlay={() => {}} onContext={onContext} onBulkContext={() => {}} onChanged={() => {}} onDeleted={() => {}} />
    ));
    const own = () => Array.from(view.container.querySelectorAll(".track-row")) as HTMLElement[];
    return {
      titles: () => own().map((r) => r.querySelector(".track-title")!.textContent),
      /** Right-clicks the row shown at `index`: its menu request, as the shell gets it. */
      menuAt(index: number) {
        fireEvent.contextMenu(own()[index]);
        const [, list, at, extra] = onContext.mock.calls[onContext.mock.calls.length - 1];
        return { song: list[at] as Song, remove: extra[0].action as () => void };
      },
      unmount: view.unmount,
    };
  }

  it.each([
    ["the first copy closed before the second opens", "abcd", [1, 2], "ad", true],
    ["both copies open", "abcd", [1, 2], "ad", false],
    ["the same song three times, the earlier one chosen first", "xbxcx", [2, 4], "xbc", true],
  ])("removes the two songs chosen from two copies of the view on a server slow to edit: %s", async (_, songs, [first, second], left, closeFirst) => {
    const server = playlistServer({ p: songs });
    const one = mountCopy();
    await settle();
    server.holdRemovals();
    one.menuAt(first).remove();
    await settle();
    if (closeFirst) one.unmount();
    const two = mountCopy();
    await settle();
    // the first removal is still on its way: the list shown is the old one
    expect(two.titles()).toEqual([...songs]);
    two.menuAt(second).remove();
    await settle();
    await server.release();
    await server.release();
    expect(server.onServer("p")).toBe(left);
    expect(two.titles()).toEqual([...left]);
    if (!closeFirst) expect(one.titles()).toEqual([...left]);
  });

  it("removes through the song menu's toggle the song chosen there after a removal in the view", async () => {
    const server = playlistServer({ p: "abcd" });
    fake.reply("nd_get_playlists", () => [{ id: "p", name: "Mix" }]);
    const view = mountCopy();
    await settle();
    server.holdRemovals();
    view.menuAt(1).remove();
    await settle();
    const menu: MenuRequest = { x: 0, y: 0, items: [], song: view.menuAt(2).song };
    render(() => <ContextMenu menu={menu} onClose={() => {}} onPlaylistsChanged={() => {}} />);
    fireEvent.click(screen.getByText("Add to playlist ▸"));
    await settle();
    const toggle = document.querySelector(".context-check") as HTMLElement;
    expect(toggle.querySelector(".check-on")).toBeTruthy();
    fireEvent.click(toggle);
    await settle();
    await server.release();
    await server.release();
    expect(server.onServer("p")).toBe("ad");
    expect(view.titles()).toEqual(["a", "d"]);
    expect(toggle.querySelector(".check-on")).toBeNull();
  });

  it("removes the two songs chosen by two quick removals", async () => {
    const server = playlistServer({ p: "abcd" });
    const view = mountPlaylist();
    await settle();
    server.holdRemovals();
    await view.removeAt(1);
    await view.removeAt(2);
    await server.release();
    await server.release();
    expect(server.onServer("p")).toBe("ad");
    expect(titles()).toEqual(["a", "d"]);
  });
});

describe("where a chosen playlist entry stands once earlier edits have landed", () => {
  const removed = (before: string, at: number): EntryEdit => ({ before: [...before], removedAt: at });
  it.each([
    ["no edit since, the same song three times", "xyx", 2, [], "xyx", { at: 2 }],
    ["an edit since, made on the list shown", "xbxcx", 4, [removed("xbxcx", 2)], "xbcx", { at: 3 }],
    ["an edit since that the list shown already had", "xbcx", 3, [removed("xbxcx", 2)], "xbcx", { at: 3 }],
    ["an edit since that took the entry out", "abcd", 1, [removed("abcd", 1)], "acd", { already: true }],
    ["an edit since, and songs added elsewhere after it", "abcd", 2, [removed("abcd", 1)], "acdc", { at: 1 }],
    ["an edit since, and a reorder elsewhere of the song chosen", "xbxcx", 4, [removed("xbxcx", 2)], "xxbc", { moved: true }],
  ])("%s", (_, shown, position, edits, fresh, where) => {
    const choice = { songId: shown[position], shown: [...shown], position, seen: 0 };
    expect(locateChoice(choice, edits, 0, [...fresh].map((id) => song(id)))).toEqual(where);
  });
});
