import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../src/api/types";
import { AppShell } from "../src/shell/AppShell";
import { flush, installEngine, installFakeBridge, type Engine, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;
let engine: Engine;
const songs: Song[] = [
  { id: "s1", title: "First", artist: "Ann", duration: 100, coverArt: "c1" },
  { id: "s2", title: "Second", artist: "Ann", duration: 120 },
];

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
  fake = installFakeBridge({
    credentials_load: () => "pw",
    nd_get_playlists: () => [],
    nd_get_albums: () => [{ id: "al1", name: "Blue", artist: "Ann" }],
    nd_get_album: () => ({ id: "al1", name: "Blue", artist: "Ann", song: songs }),
    nd_search: () => ({ song: [], album: [{ id: "al1", name: "Blue", artist: "Ann" }], artist: [] }),
  });
  engine = installEngine(fake);
  render(() => <AppShell />);
  await flush(20);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const title = () => document.querySelector(".player-title")?.textContent;

describe("the library screens together", () => {
  it("plays an album track into the queue and drives the player bar and menus", async () => {
    fireEvent.click(screen.getByText("Albums"));
    await flush(10);
    fireEvent.click(document.querySelector(".album-card")!);
    await flush(10);
    fireEvent.click(screen.getByText("Second"));
    await flush(10);
    expect(fake.argsOf("player_play")).toEqual([{ songId: "s2", fade: false }]);
    expect(title()).toBe("Second");
    expect(document.querySelector(".track-row.song-row-active")!.textContent).toContain("Second");
    expect(document.querySelectorAll(".queue-row")).toHaveLength(2);
    expect(fake.window).toContain("title:Second – Ann · Vantorin");

    fireEvent.contextMenu(document.querySelectorAll(".queue-row")[0]);
    expect(document.querySelector(".context-menu")!.textContent).toContain("Add to playlist");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector(".context-menu")).toBeNull();

    fireEvent.click(screen.getByTitle("Queue"));
    expect(document.querySelector(".queue-panel")).toBeNull();
    expect(document.querySelector(".app-queue-open")).toBeNull();

    fireEvent.click(screen.getByTitle("Pause"));
    await flush();
    expect(fake.commands()).toContain("player_pause");
    expect(screen.getByTitle("Play")).toBeTruthy();
  });

  it("opens an album from the search and returns to the view under it", async () => {
    fireEvent.click(screen.getByText("Artists"));
    fireEvent.input(document.querySelector(".search-input")!, { target: { value: "blu" } });
    await vi.advanceTimersByTimeAsync(250);
    fireEvent.click(document.querySelector(".album-card")!);
    expect((document.querySelector(".search-input") as HTMLInputElement).value).toBe("");
    await vi.advanceTimersByTimeAsync(250);
    expect(screen.getByText("← Albums")).toBeTruthy();
    fireEvent.click(screen.getByText("← Albums"));
    expect(document.querySelector(".section-title")!.textContent).toBe("Artists");
  });

  it("opens the lyrics and the visualiser and closes them with Escape", async () => {
    fireEvent.click(screen.getByText("Albums"));
    await flush(10);
    fireEvent.click(document.querySelector(".album-card")!);
    await flush(10);
    fireEvent.click(screen.getByText("First"));
    await flush(10);
    fireEvent.click(screen.getByTitle("Lyrics"));
    expect(document.querySelector(".lyrics-overlay")).not.toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector(".lyrics-overlay")).toBeNull();
    fireEvent.click(screen.getByTitle("Full-screen visualizer"));
    fireEvent.click(screen.getByText("Wave"));
    expect(localStorage.getItem("vantorin.vizscene")).toBe("wave");
    expect(document.querySelector(".viz-overlay")).not.toBeNull();
    fireEvent.click(document.querySelector(".viz-overlay")!);
    expect(document.querySelector(".viz-overlay")).toBeNull();
  });
});

describe("the song the bar names", () => {
  const other: Song[] = [
    { id: "t1", title: "Third", artist: "Bea", duration: 90 },
    { id: "t2", title: "Fourth", artist: "Bea", duration: 80 },
  ];

  async function openAlbum(name: string) {
    fireEvent.click(screen.getByText("Albums"));
    await flush(10);
    fireEvent.click([...document.querySelectorAll(".album-card")].find((c) => c.textContent?.includes(name))!);
    await flush(10);
  }

  it("stays the song that plays while another album's song is opened, and after it failed", async () => {
    fake.reply("nd_get_albums", () => [
      { id: "al1", name: "Blue", artist: "Ann" },
      { id: "al2", name: "Green", artist: "Bea" },
    ]);
    fake.reply("nd_get_album", (a) =>
      a.id === "al2"
        ? { id: "al2", name: "Green", artist: "Bea", song: other }
        : { id: "al1", name: "Blue", artist: "Ann", song: songs },
    );
    await openAlbum("Blue");
    fireEvent.click(screen.getByText("Second"));
    await vi.advanceTimersByTimeAsync(250);
    expect(title()).toBe("Second");
    expect(screen.getByTitle("Pause")).toBeTruthy();

    engine.open = "hold";
    const titlesBefore = fake.window.length;
    await openAlbum("Green");
    fireEvent.click(screen.getByText("Third"));
    engine.status.positionSecs = 12;
    await vi.advanceTimersByTimeAsync(500);
    // the engine still plays Second: neither Third nor Fourth (the new list's
    // song at Second's place) is named anywhere
    expect(title()).toBe("Second");
    expect(document.querySelector(".player-seek")!.textContent).toContain("0:12");
    expect(screen.getByTitle("Pause")).toBeTruthy();

    engine.fail("server error: not found");
    await vi.advanceTimersByTimeAsync(250);
    expect(document.querySelector(".toast")!.textContent).toBe("Could not play Third: server error: not found");
    expect(title()).toBe("Second");
    expect(screen.getByTitle("Pause")).toBeTruthy();
    const titles = fake.window.slice(titlesBefore).filter((w) => w.startsWith("title:"));
    expect(titles.filter((t) => !t.startsWith("title:Second"))).toEqual([]);
  });
});
