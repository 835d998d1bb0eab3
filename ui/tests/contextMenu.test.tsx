import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../src/api/types";
import { readCopy, writeCopy } from "../src/api/copies";
import { copyKey, playlistKey } from "../src/api/swr";
import { ContextMenu } from "../src/components/ContextMenu";
import { placeMenu } from "../src/components/menuPlacement";
import type { MenuRequest } from "../src/shell/playback";
import { flush, installFakeBridge, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const song = (id: string): Song => ({ id, title: id });

function open(menu: Partial<MenuRequest>) {
  const onClose = vi.fn();
  const onPlaylistsChanged = vi.fn();
  const full: MenuRequest = { x: 10, y: 20, items: [], ...menu };
  render(() => <ContextMenu menu={full} onClose={onClose} onPlaylistsChanged={onPlaylistsChanged} />);
  return { onClose, onPlaylistsChanged };
}

const checks = () =>
  Array.from(document.querySelectorAll(".context-check")).map(
    (b) => `${b.textContent!.replace("✓", "").trim()}:${b.querySelector(".check-on") ? "on" : "off"}`,
  );

describe("context menu", () => {
  it("runs an entry and closes", () => {
    const action = vi.fn();
    const { onClose } = open({ items: [{ label: "Play", action }] });
    fireEvent.click(screen.getByText("Play"));
    expect(action).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it("lights stars by hover or rating and toggles the current rating off", () => {
    const onRate = vi.fn();
    open({ song: song("a"), rating: { current: 3, onRate } });
    const stars = Array.from(document.querySelectorAll(".star"));
    const lit = () => stars.map((s) => s.classList.contains("star-on"));
    expect(lit()).toEqual([true, true, true, false, false]);
    expect(stars.map((s) => s.getAttribute("title"))).toEqual([
      "Rate 1 star", "Rate 2 stars", "Rate 3 stars", "Rate 4 stars", "Rate 5 stars",
    ]);
    fireEvent.mouseEnter(stars[4]);
    expect(lit()).toEqual([true, true, true, true, true]);
    fireEvent.mouseLeave(document.querySelector(".context-rating")!);
    expect(lit()[3]).toBe(false);
    fireEvent.click(stars[2]);
    expect(onRate).toHaveBeenLastCalledWith(0);
    fireEvent.click(stars[1]);
    expect(onRate).toHaveBeenLastCalledWith(2);
  });

  it.each([
    // pointer, size, placed before, expected corner in a 960 x 600 window
    ["fits at the pointer", [100, 100], [200, 300], undefined, [100, 100]],
    ["opens up and left near the corner", [900, 550], [200, 300], undefined, [700, 250]],
    ["opens up but no higher than the top", [100, 300], [200, 400], undefined, [100, 0]],
    ["taller than the window stands at its top", [100, 500], [200, 900], undefined, [100, 0]],
    ["grown below the window moves up as far as it must", [100, 400], [200, 350], [100, 400], [100, 250]],
    ["grown and still inside stays where it stood", [100, 100], [200, 350], [100, 100], [100, 100]],
    ["grown past the right edge moves left", [800, 100], [200, 100], [800, 100], [760, 100]],
  ] as const)("placement: %s", (_, pointer, size, current, corner) => {
    const at = placeMenu(
      { x: pointer[0], y: pointer[1] },
      { width: size[0], height: size[1] },
      { width: 960, height: 600 },
      current && { x: current[0], y: current[1] },
    );
    expect([at.x, at.y]).toEqual(corner);
  });

  it("stays inside the window when its playlist block opens under a row low in the list", async () => {
    const observers: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly changed: () => void) {}
        observe() {
          observers.push(this.changed);
        }
        disconnect() {}
      },
    );
    let height = 180;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => ({
      width: 200, height, top: 0, left: 0, right: 200, bottom: height, x: 0, y: 0, toJSON: () => ({}),
    }));
    fake.reply("nd_get_playlists", () => [{ id: "p1", name: "Mix" }]);
    fake.reply("nd_get_playlist", () => ({ id: "p1", name: "Mix", entry: [] }));
    try {
      open({ song: song("a"), x: 100, y: window.innerHeight - 200 });
      const el = document.querySelector(".context-menu") as HTMLElement;
      expect(el.style.top).toBe(`${window.innerHeight - 200}px`);
      fireEvent.click(screen.getByText(/Add to playlist/));
      await flush(10);
      height = 320;
      observers.forEach((f) => f());
      expect(el.style.top).toBe(`${window.innerHeight - 320}px`);
      expect(el.style.maxHeight).toBe(`${window.innerHeight}px`);
      expect(screen.getByText("+ New playlist…")).toBeTruthy();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("opens up and to the left near the bottom right corner", () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      width: 200, height: 300, top: 0, left: 0, right: 200, bottom: 300, x: 0, y: 0, toJSON: () => ({}),
    } as DOMRect);
    open({ x: window.innerWidth - 10, y: window.innerHeight - 10 });
    const el = document.querySelector(".context-menu") as HTMLElement;
    expect(el.style.left).toBe(`${window.innerWidth - 210}px`);
    expect(el.style.top).toBe(`${window.innerHeight - 310}px`);
  });

  it("closes on a press outside, but not on the right-click that opened it", async () => {
    vi.useFakeTimers();
    const { onClose } = open({ song: song("a") });
    fireEvent.contextMenu(document.body);
    expect(onClose).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    fireEvent.mouseDown(document.querySelector(".context-item")!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it("marks memberships and removes only the first occurrence", async () => {
    const mix = [song("x"), song("y"), song("a"), song("z"), song("y"), song("y"), song("y"), song("a")];
    fake.reply("nd_get_playlists", () => [{ id: "p1", name: "Mix" }, { id: "p2", name: "Calm" }]);
    fake.reply("nd_get_playlist", (a) => {
      if (a.id === "p2") throw "server error: gone";
      return { id: "p1", name: "Mix", entry: mix };
    });
    const { onPlaylistsChanged, onClose } = open({ song: song("a") });
    fireEvent.click(screen.getByText("Add to playlist ▸"));
    expect(screen.getByText("Loading…")).toBeTruthy();
    await flush(10);
    expect(checks()).toEqual(["Mix:on", "Calm:off"]);
    fireEvent.click(screen.getByText("Mix"));
    await flush(10);
    expect(fake.argsOf("nd_remove_from_playlist")).toEqual([{ playlistId: "p1", index: 2 }]);
    expect(checks()).toEqual(["Mix:off", "Calm:off"]);
    expect(onPlaylistsChanged).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("removes a song added in this menu at its first position in a fresh load", async () => {
    let entries: Song[] = [song("q")];
    fake.reply("nd_get_playlists", () => [{ id: "p1", name: "Mix" }]);
    fake.reply("nd_get_playlist", () => ({ id: "p1", name: "Mix", entry: entries }));
    fake.reply("nd_add_to_playlist", () => {
      entries = [...entries, song("a")];
      return null;
    });
    open({ song: song("a") });
    fireEvent.click(screen.getByText("Add to playlist ▸"));
    await flush(10);
    fireEvent.click(screen.getByText("Mix"));
    await flush(10);
    expect(checks()).toEqual(["Mix:on"]);
    fireEvent.click(screen.getByText("Mix"));
    await flush(10);
    expect(fake.argsOf("nd_remove_from_playlist")).toEqual([{ playlistId: "p1", index: 1 }]);
    expect(checks()).toEqual(["Mix:off"]);
  });

  it("creates a playlist with the song, ignoring blank names", async () => {
    fake.reply("nd_get_playlists", () => []);
    fake.reply("nd_create_playlist", () => ({ id: "new", name: "Road", entry: [] }));
    const { onClose, onPlaylistsChanged } = open({ song: song("a") });
    fireEvent.click(screen.getByText("Add to playlist ▸"));
    await flush(10);
    expect(screen.getByText("No playlists")).toBeTruthy();
    fireEvent.click(screen.getByText("+ New playlist…"));
    const input = screen.getByPlaceholderText("Playlist name…") as HTMLInputElement;
    fireEvent.input(input, { target: { value: "  " } });
    fireEvent.submit(input.form!);
    await flush();
    expect(fake.argsOf("nd_create_playlist")).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.input(input, { target: { value: " Road " } });
    fireEvent.submit(input.form!);
    await flush(10);
    expect(fake.argsOf("nd_create_playlist")).toEqual([{ name: "Road" }]);
    expect(fake.argsOf("nd_add_to_playlist")).toEqual([{ playlistId: "new", songId: "a" }]);
    expect(onPlaylistsChanged).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it("adds songs in bulk one after another and stops at the first failure", async () => {
    fake.reply("nd_get_playlists", () => [{ id: "p1", name: "Mix" }]);
    fake.reply("nd_add_to_playlist", (a) => {
      if (a.songId === "c") throw "server error: nope";
      return null;
    });
    const songs = ["a", "b", "c", "d", "e"].map(song);
    const { onClose, onPlaylistsChanged } = open({ songs });
    fireEvent.click(screen.getByText("Add all to playlist ▸"));
    await flush(10);
    fireEvent.click(screen.getByText("Mix"));
    await flush(20);
    expect(fake.argsOf("nd_add_to_playlist").map((a) => a.songId)).toEqual(["a", "b", "c"]);
    expect(console.error).toHaveBeenCalledWith("bulk add failed", "server error: nope");
    expect(onPlaylistsChanged).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it("forgets the stored copy of a playlist it changes, single or in bulk", async () => {
    const stored = (id: string) => readCopy(copyKey("", playlistKey(id)));
    for (const id of ["p1", "p2"]) await writeCopy(copyKey("", playlistKey(id)), { id, name: id, entry: [] });
    fake.reply("nd_get_playlists", () => [{ id: "p1", name: "Mix" }, { id: "p2", name: "Calm" }]);
    fake.reply("nd_get_playlist", (a) => ({ id: a.id, name: a.id, entry: [] }));
    open({ song: song("a") });
    fireEvent.click(screen.getByText("Add to playlist ▸"));
    await flush(10);
    fireEvent.click(screen.getByText("Mix"));
    await vi.waitFor(async () => expect(await stored("p1")).toBeUndefined());
    expect(await stored("p2")).toBeDefined();
    cleanup();

    open({ songs: [song("a"), song("b")] });
    fireEvent.click(screen.getByText("Add all to playlist ▸"));
    await flush(10);
    fireEvent.click(screen.getByText("Calm"));
    await vi.waitFor(async () => expect(await stored("p2")).toBeUndefined());
  });
});
