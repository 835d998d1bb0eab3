import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ArtistImage, Cover, Thumb } from "../src/components/images";
import { LoginScreen } from "../src/components/LoginScreen";
import { Sidebar } from "../src/components/Sidebar";
import type { View } from "../src/shell/views";
import { writeCopy } from "../src/api/copies";
import { copyKey } from "../src/api/swr";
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

describe("LoginScreen", () => {
  function fill(server: string, user: string, pass: string) {
    fireEvent.input(screen.getByLabelText("Server URL"), { target: { value: server } });
    fireEvent.input(screen.getByLabelText("Username"), { target: { value: user } });
    fireEvent.input(screen.getByLabelText("Password"), { target: { value: pass } });
  }

  it("normalises the address and user name and hands the login on", async () => {
    const onLoggedIn = vi.fn();
    render(() => <LoginScreen onLoggedIn={onLoggedIn} />);
    fill("  https://music.example.com/nd/// ", "  mira ", " pass word ");
    fireEvent.submit(document.querySelector("form")!);
    await flush();
    const login = { server: "https://music.example.com/nd", username: "mira", password: " pass word " };
    expect(fake.argsOf("nd_login")).toEqual([login]);
    expect(onLoggedIn).toHaveBeenCalledWith(login);
    expect(localStorage.length).toBe(0);
  });

  it("shows the refusal, keeps the fields and stays busy while waiting", async () => {
    let fail!: (e: unknown) => void;
    fake.reply("nd_login", () => new Promise((_r, rej) => (fail = rej)));
    const onLoggedIn = vi.fn();
    render(() => <LoginScreen onLoggedIn={onLoggedIn} />);
    fill("https://h", "mira", "wrong");
    fireEvent.submit(document.querySelector("form")!);
    await flush();
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect(button.textContent).toBe("Connecting…");
    expect(button.disabled).toBe(true);
    fireEvent.submit(document.querySelector("form")!);
    expect(fake.argsOf("nd_login")).toHaveLength(1);

    fail("server error: Wrong username or password");
    await flush();
    expect(document.querySelector(".login-error")!.textContent).toBe("server error: Wrong username or password");
    expect(button.textContent).toBe("Connect");
    expect(button.disabled).toBe(false);
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("wrong");
    expect(onLoggedIn).not.toHaveBeenCalled();
  });

  it("lets the form check refuse empty fields and an address without a scheme", () => {
    render(() => <LoginScreen onLoggedIn={() => {}} />);
    const form = document.querySelector("form")!;
    expect(form.checkValidity()).toBe(false);
    fill("music.example.com", "mira", "pw");
    expect(form.checkValidity()).toBe(false);
    fill("https://music.example.com", "mira", "pw");
    expect(form.checkValidity()).toBe(true);
  });

  it("pre-fills what it is given", () => {
    render(() => <LoginScreen initial={{ server: "https://h", username: "mira" }} onLoggedIn={() => {}} />);
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("https://h");
    expect((screen.getByLabelText("Username") as HTMLInputElement).value).toBe("mira");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
  });
});

describe("Sidebar", () => {
  function mount(view: View = { kind: "home" }) {
    const [v, setV] = createSignal<View>(view);
    const [key, setKey] = createSignal(0);
    const onNavigate = vi.fn((next: View) => setV(next));
    const onPlaylistsChanged = vi.fn(() => setKey((k) => k + 1));
    render(() => (
      <Sidebar
        view={v()}
        refreshKey={key()}
        onNavigate={onNavigate}
        onOpenSettings={() => setV({ kind: "settings" })}
        onPlaylistsChanged={onPlaylistsChanged}
      />
    ));
    return { setV, onNavigate, onPlaylistsChanged };
  }

  const active = () => Array.from(document.querySelectorAll(".nav-item-active")).map((e) => e.textContent);

  it("marks the section of the current view", () => {
    const { setV } = mount({ kind: "album", id: "a", from: { kind: "home" } });
    expect(active()).toEqual(["Albums"]);
    setV({ kind: "genre", name: "rock" });
    expect(active()).toEqual(["Home"]);
    setV({ kind: "artist", id: "x" });
    expect(active()).toEqual(["Artists"]);
    setV({ kind: "settings" });
    expect(active()).toEqual(["⚙ Settings"]);
  });

  it("shows the stored list first, then the server's, with fallbacks", async () => {
    await writeCopy(copyKey("", "playlists:0"), [{ id: "p0", name: "Stored" }]);
    let answer!: (v: unknown) => void;
    fake.reply("nd_get_playlists", () => new Promise((r) => (answer = r)));
    mount();
    await settle();
    expect(screen.getByText("Stored")).toBeTruthy();
    answer([
      { id: "p1", name: "With cover", songCount: 4, coverArt: "c1" },
      { id: "p2", name: "Bare" },
    ]);
    await settle();
    expect(screen.queryByText("Stored")).toBeNull();
    const rows = document.querySelectorAll(".nav-playlist");
    expect((rows[0].querySelector("img.pl-thumb") as HTMLImageElement).src).toBe("art://localhost/c1?size=64");
    expect(rows[0].getAttribute("title")).toBe("With cover");
    expect(rows[1].querySelector(".pl-thumb-fallback")!.textContent).toBe("♪");
    expect(rows[1].querySelector(".pl-count")!.textContent).toBe("0");
  });

  it("says so while loading and when there are no playlists", async () => {
    let answer!: (v: unknown) => void;
    fake.reply("nd_get_playlists", () => new Promise((r) => (answer = r)));
    mount();
    expect(screen.getByText("Loading…")).toBeTruthy();
    answer([]);
    await flush();
    expect(screen.getByText("No playlists yet")).toBeTruthy();
  });

  it("creates a playlist from the form and opens it", async () => {
    fake.reply("nd_get_playlists", () => []);
    fake.reply("nd_create_playlist", (a) => ({ id: "new1", name: a.name, entry: [] }));
    const { onNavigate, onPlaylistsChanged } = mount();
    fireEvent.click(screen.getByTitle("New playlist"));
    const input = screen.getByPlaceholderText("Playlist name…") as HTMLInputElement;
    expect(document.activeElement).toBe(input);

    fireEvent.input(input, { target: { value: "   " } });
    fireEvent.submit(input.form!);
    await flush();
    expect(fake.argsOf("nd_create_playlist")).toEqual([]);
    expect(screen.getByPlaceholderText("Playlist name…")).toBeTruthy();

    fireEvent.input(input, { target: { value: "  Road trip " } });
    fireEvent.submit(input.form!);
    await flush();
    expect(fake.argsOf("nd_create_playlist")).toEqual([{ name: "Road trip" }]);
    expect(onPlaylistsChanged).toHaveBeenCalledTimes(1);
    expect(onNavigate).toHaveBeenCalledWith({ kind: "playlist", id: "new1" });
    expect(screen.queryByPlaceholderText("Playlist name…")).toBeNull();
    expect(fake.argsOf("nd_get_playlists")).toHaveLength(2);
  });

  it("keeps the form and its text when creating fails, and closes it on blur only when empty", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.reply("nd_create_playlist", () => {
      throw "server error: nope";
    });
    const { onNavigate } = mount();
    fireEvent.click(screen.getByTitle("New playlist"));
    const input = screen.getByPlaceholderText("Playlist name…") as HTMLInputElement;
    fireEvent.input(input, { target: { value: "Mix" } });
    fireEvent.submit(input.form!);
    await flush();
    expect(onNavigate).not.toHaveBeenCalled();
    fireEvent.blur(input);
    expect((screen.getByPlaceholderText("Playlist name…") as HTMLInputElement).value).toBe("Mix");

    fireEvent.click(screen.getByTitle("New playlist"));
    expect(screen.queryByPlaceholderText("Playlist name…")).toBeNull();
    fireEvent.click(screen.getByTitle("New playlist"));
    const again = screen.getByPlaceholderText("Playlist name…") as HTMLInputElement;
    expect(again.value).toBe("Mix");
    fireEvent.input(again, { target: { value: " " } });
    fireEvent.blur(again);
    expect(screen.queryByPlaceholderText("Playlist name…")).toBeNull();
  });
});

describe("images", () => {
  it("Thumb without an id shows the note and asks for nothing", () => {
    render(() => <Thumb />);
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector(".thumb.thumb-placeholder")!.textContent).toBe("♪");
  });

  it("Thumb falls back on error and tries again for another id", () => {
    const [id, setId] = createSignal("c1");
    render(() => <Thumb id={id()} class="player-art" />);
    const img = document.querySelector("img")!;
    expect(img.className).toBe("thumb player-art");
    expect(img.getAttribute("src")).toBe("art://localhost/c1?size=64");
    fireEvent.error(img);
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector(".thumb-placeholder.player-art")).not.toBeNull();
    setId("c2");
    expect(document.querySelector("img")!.getAttribute("src")).toBe("art://localhost/c2?size=64");
  });

  it("Cover asks for 300 px by default and falls back on error", () => {
    render(() => <Cover id="al1" alt="Album" />);
    const img = document.querySelector("img.cover")!;
    expect(img.getAttribute("src")).toBe("art://localhost/al1?size=300");
    expect(img.getAttribute("alt")).toBe("Album");
    fireEvent.error(img);
    expect(document.querySelector(".cover-placeholder.cover-fallback")!.textContent).toBe("♪");
  });

  it.each([
    [{ id: "a", name: "ólafur arnalds" }, "Ó"],
    [{ id: "a", name: "" }, "?"],
  ])("ArtistImage without a picture shows the initial of %o", (artist, letter) => {
    render(() => <ArtistImage artist={artist} />);
    expect(document.querySelector(".artist-img-fallback")!.textContent).toBe(letter);
  });

  it("ArtistImage prefers the server's picture and shows the letter when it fails", () => {
    const artist = { id: "a", name: "nils", artistImageUrl: "https://img/x.jpg", coverArt: "ar-a" };
    render(() => <ArtistImage artist={artist} class="artist-header-img" />);
    const img = document.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("https://img/x.jpg");
    expect(img.getAttribute("alt")).toBe("nils");
    fireEvent.error(img);
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector(".artist-img.artist-img-fallback.artist-header-img")!.textContent).toBe("N");
  });

  it("ArtistImage uses the cover art when there is no picture", () => {
    render(() => <ArtistImage artist={{ id: "a", name: "n", coverArt: "ar-a" }} />);
    expect(document.querySelector("img")!.getAttribute("src")).toBe("art://localhost/ar-a?size=300");
  });
});
