import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppShell } from "../src/shell/AppShell";
import { flush, installEngine, installFakeBridge, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  document.documentElement.removeAttribute("style");
  document.documentElement.removeAttribute("data-theme");
  fake = installFakeBridge({ nd_get_playlists: () => [] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function start() {
  const r = render(() => <AppShell />);
  await flush(20);
  return r;
}

const storedLogin = () => JSON.parse(localStorage.getItem("vantorin.login") ?? "null");
const storedSettings = () => JSON.parse(localStorage.getItem("vantorin.settings") ?? "null");

/** Fills the sign-in form and submits it. */
function submitLogin(server: string, username: string, password: string) {
  fireEvent.input(screen.getByLabelText("Server URL"), { target: { value: server } });
  fireEvent.input(screen.getByLabelText("Username"), { target: { value: username } });
  fireEvent.input(screen.getByLabelText("Password"), { target: { value: password } });
  fireEvent.submit(document.querySelector("form.login-card")!);
}

describe("settings at start-up", () => {
  it("migrates the stored record, keeps unknown keys and writes it back", async () => {
    localStorage.setItem(
      "vantorin.settings",
      JSON.stringify({ accent: "#7c5cff", musicFolder: 3, theme: "neon", radio: false, extra: "kept" }),
    );
    await start();
    const s = storedSettings();
    expect(s).toMatchObject({
      accent: "#dc143c",
      musicFolders: [3],
      musicFolder: 3,
      theme: "neon",
      radio: false,
      crossfade: true,
      updateTrack: "dev",
      playhead: "slim",
      extra: "kept",
    });
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--accent")).toBe("#dc143c");
    expect(root.style.getPropertyValue("--bg")).toBe("#0d0d10");
    expect(root.style.getPropertyValue("--border")).toBe("#26262e");
    expect(root.getAttribute("data-theme")).toBe("neon");
  });

  it("keeps a chosen accent and applies a known theme", async () => {
    localStorage.setItem("vantorin.settings", JSON.stringify({ accent: "#1db954", theme: "premium" }));
    await start();
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--accent")).toBe("#1db954");
    expect(root.style.getPropertyValue("--bg")).toBe("#000000");
    expect(root.style.getPropertyValue("--border")).toBe("#2a2416");
    expect(root.getAttribute("data-theme")).toBe("premium");
  });

  it("falls back to every default when the record does not parse", async () => {
    localStorage.setItem("vantorin.settings", "{broken");
    await start();
    expect(storedSettings()).toEqual({
      accent: "#dc143c",
      theme: "dark",
      crossfade: true,
      barViz: true,
      radio: true,
      discordPresence: true,
      updateTrack: "dev",
      playhead: "slim",
      musicFolders: [],
    });
  });
});

describe("start-up sequence", () => {
  it("sends volume and equaliser, signs in, then checks for updates", async () => {
    localStorage.setItem("vantorin.volume", "0");
    localStorage.setItem("vantorin.eq", JSON.stringify({ enabled: true, gains: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] }));
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "pw");
    await start();
    const startup = ["player_set_volume", "eq_set", "credentials_load", "nd_login", "update_check"];
    const order = fake.commands().filter((c) => startup.includes(c));
    expect(order.slice(0, 5)).toEqual(["player_set_volume", "eq_set", "credentials_load", "nd_login", "update_check"]);
    expect(fake.argsOf("player_set_volume")).toEqual([{ volume: 0 }]);
    expect(fake.argsOf("eq_set")).toEqual([{ gains: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], enabled: true }]);
    expect(fake.argsOf("nd_login")).toEqual([{ server: "https://h", username: "mira", password: "pw" }]);
    expect(fake.argsOf("update_check")).toEqual([{ channel: "dev" }]);
    expect(document.querySelector(".app")).not.toBeNull();
  });

  it("shows the empty sign-in screen at once without a stored login", async () => {
    await start();
    expect(fake.commands()).not.toContain("nd_login");
    expect(fake.commands()).not.toContain("credentials_load");
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText("Username") as HTMLInputElement).value).toBe("");
  });

  it("moves a password still held in the stored login into the keyring", async () => {
    localStorage.setItem(
      "vantorin.login",
      JSON.stringify({ server: "https://h", username: "mira", password: "s3cret" }),
    );
    await start();
    expect(fake.argsOf("credentials_save")).toEqual([{ server: "https://h", username: "mira", password: "s3cret" }]);
    expect(storedLogin()).toEqual({ server: "https://h", username: "mira" });
    expect(fake.commands()).not.toContain("credentials_load");
    expect(fake.argsOf("nd_login")).toEqual([{ server: "https://h", username: "mira", password: "s3cret" }]);
    expect(document.querySelector(".app")).not.toBeNull();
  });

  it("still rewrites the record and signs in when the keyring refuses the password", async () => {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira", password: "pw" }));
    fake.reply("credentials_save", () => {
      throw "keyring locked";
    });
    await start();
    expect(storedLogin()).toEqual({ server: "https://h", username: "mira" });
    expect(fake.argsOf("nd_login")).toHaveLength(1);
  });

  it.each([
    ["no password in the keyring", () => null, undefined],
    [
      "a keyring error",
      () => {
        throw "no provider";
      },
      undefined,
    ],
  ])("stays signed out with %s, pre-filled from the stored login", async (_n, load) => {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", load);
    await start();
    expect(fake.commands()).not.toContain("nd_login");
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("https://h");
    expect((screen.getByLabelText("Username") as HTMLInputElement).value).toBe("mira");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
  });

  it.each([
    ["refused", "server error: Wrong username or password", "server error: Wrong username or password"],
    ["unreachable", "network error: error sending request", "Could not reach https://h: error sending request"],
  ])("stays signed out when the stored login is %s, and says why", async (_n, error, shown) => {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "old");
    fake.reply("nd_login", () => {
      throw error;
    });
    await start();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("old");
    expect(document.querySelector(".login-error")!.textContent).toBe(shown);
  });

  it("says when no password is saved for the stored login", async () => {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => null);
    await start();
    expect(document.querySelector(".login-error")!.textContent).toBe("No password is saved for mira on https://h.");
  });

  it("shows whom it connects to while the saved sign-in is out, and lets the user go to the form", async () => {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "pw");
    let answer!: (v: unknown) => void;
    fake.reply("nd_login", () => new Promise((r) => (answer = r)));
    await start();
    expect(document.querySelector(".boot-connecting")!.textContent).toContain("Connecting to https://h as mira…");
    fireEvent.click(screen.getByText("Sign in with the form"));
    await flush();
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("https://h");
    expect((screen.getByLabelText("Username") as HTMLInputElement).value).toBe("mira");
    // the abandoned sign-in's late success changes nothing on screen
    answer(null);
    await flush(20);
    expect(document.querySelector(".login-card")).not.toBeNull();
    expect(document.querySelector(".app")).toBeNull();
  });

  it("treats an unreadable login record as none", async () => {
    localStorage.setItem("vantorin.login", "{oops");
    await start();
    expect(fake.commands()).not.toContain("credentials_load");
    expect(document.querySelector(".login-card")).not.toBeNull();
  });
});

describe("the saved session after a failed saved sign-in", () => {
  const songs = [
    { id: "a", title: "A" },
    { id: "b", title: "B" },
  ];
  const session = JSON.stringify({ songs, index: 1, position: 42 });

  async function startWithServerDown() {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    localStorage.setItem("vantorin.session", session);
    fake.reply("credentials_load", () => "pw");
    fake.reply("nd_login", () => {
      throw "network error: error sending request";
    });
    await start();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(localStorage.getItem("vantorin.session")).toBe(session);
    fake.reply("nd_login", () => null);
  }

  it("comes back when the form signs in to the same server and user", async () => {
    await startWithServerDown();
    submitLogin("https://h/", "mira", "pw");
    await flush(20);
    expect(fake.argsOf("player_play")).toEqual([{ songId: "b", fade: false, startPausedAt: 42 }]);
    expect(document.querySelector(".queue-panel")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(JSON.parse(localStorage.getItem("vantorin.session")!)).toMatchObject({ index: 1, position: 42 });
  });

  it("stays where it is when the form signs in as another account", async () => {
    await startWithServerDown();
    submitLogin("https://h", "otto", "pw");
    await flush(20);
    expect(fake.argsOf("player_play")).toEqual([]);
    expect(localStorage.getItem("vantorin.session")).toBe(session);
  });
});

describe("sign-in and logout", () => {
  it("stores server and user name only, and the password in the keyring", async () => {
    await start();
    submitLogin("  https://h/music/// ", " mira ", " pw ");
    await flush(20);
    expect(fake.argsOf("nd_login")).toEqual([{ server: "https://h/music", username: "mira", password: " pw " }]);
    expect(storedLogin()).toEqual({ server: "https://h/music", username: "mira" });
    expect(fake.argsOf("credentials_save")).toEqual([{ server: "https://h/music", username: "mira", password: " pw " }]);
    expect(document.querySelector(".app")).not.toBeNull();
    expect(fake.commands()).toContain("nd_get_playlists");
  });

  it("saves the password in the keyring even when web storage refuses the login record", async () => {
    await start();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    submitLogin("https://h", "mira", "pw");
    await flush(20);
    expect(fake.argsOf("credentials_save")).toEqual([{ server: "https://h", username: "mira", password: "pw" }]);
    expect(document.querySelector(".app")).not.toBeNull();
  });
});

describe("window title", () => {
  it("reads the product name while nothing plays", async () => {
    await start();
    expect(fake.window).toContain("title:Vantorin");
  });
});

describe("search box", () => {
  async function signedIn() {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "pw");
    await start();
  }

  it("follows the text 250 ms after the last keystroke, trimmed", async () => {
    await signedIn();
    const box = document.querySelector(".search-input") as HTMLInputElement;
    expect(box.placeholder).toBe("Search songs, albums, artists…");
    fireEvent.input(box, { target: { value: "ab" } });
    await vi.advanceTimersByTimeAsync(200);
    fireEvent.input(box, { target: { value: " abba " } });
    await vi.advanceTimersByTimeAsync(249);
    expect(fake.argsOf("nd_search")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.argsOf("nd_search")).toEqual([{ query: "abba", count: 20 }]);
    await flush();
    expect(screen.getByText('No results for "abba".')).toBeTruthy();
  });

  it("clears with its button and when navigating", async () => {
    await signedIn();
    const box = document.querySelector(".search-input") as HTMLInputElement;
    fireEvent.input(box, { target: { value: "abba" } });
    await vi.advanceTimersByTimeAsync(250);
    fireEvent.click(document.querySelector(".search-clear")!);
    expect(box.value).toBe("");
    expect(document.querySelector(".search-clear")).toBeNull();
    await vi.advanceTimersByTimeAsync(250);
    expect(document.querySelector(".section-title")!.textContent).toBe("Home");

    fireEvent.input(box, { target: { value: "x" } });
    await vi.advanceTimersByTimeAsync(250);
    fireEvent.click(screen.getByText("Albums"));
    expect(box.value).toBe("");
    await vi.advanceTimersByTimeAsync(250);
    expect(document.querySelector(".section-title")!.textContent).toBe("Albums");
  });

  it("takes the focus on Ctrl+F", async () => {
    await signedIn();
    const e = new KeyboardEvent("keydown", { key: "F", ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(document.querySelector(".search-input"));
  });

  it("marks the content for the tracks view only while no search is shown", async () => {
    await signedIn();
    fireEvent.click(screen.getByText("Tracks"));
    expect(document.querySelector(".content")!.classList.contains("content-tracks")).toBe(true);
    fireEvent.input(document.querySelector(".search-input")!, { target: { value: "x" } });
    await vi.advanceTimersByTimeAsync(250);
    expect(document.querySelector(".content")!.classList.contains("content-tracks")).toBe(false);
  });
});

describe("updates", () => {
  it("downloads a found update, offers it, and clears it when installing fails", async () => {
    fake.reply("update_check", () => ({ version: "0.3.6", notes: "" }));
    fake.reply("update_apply", () => {
      throw "signature mismatch";
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await start();
    expect(fake.commands()).toContain("update_download");
    const button = document.querySelector(".update-ready") as HTMLButtonElement;
    expect(button.title).toBe("Update v0.3.6 ready — click to restart and install");

    await vi.advanceTimersByTimeAsync(180_000);
    expect(fake.argsOf("update_check")).toHaveLength(1);

    fireEvent.click(button);
    await flush(10);
    expect(fake.commands()).toContain("update_apply");
    expect(errors).toHaveBeenCalledWith("update install failed", "signature mismatch");
    expect(document.querySelector(".update-ready")).toBeNull();

    await vi.advanceTimersByTimeAsync(180_000);
    expect(fake.argsOf("update_check")).toHaveLength(2);
    expect(fake.argsOf("update_download")).toHaveLength(2);
  });

  it("checks every 180 s on the chosen track and ignores failures", async () => {
    localStorage.setItem("vantorin.settings", JSON.stringify({ updateTrack: "beta" }));
    fake.reply("update_check", () => {
      throw "network error: offline";
    });
    await start();
    await vi.advanceTimersByTimeAsync(179_999);
    expect(fake.argsOf("update_check")).toEqual([{ channel: "beta" }]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.argsOf("update_check")).toEqual([{ channel: "beta" }, { channel: "beta" }]);
    expect(document.querySelector(".update-ready")).toBeNull();
  });

  /** Chooses the update track on the settings page. */
  async function chooseTrack(track: string) {
    fireEvent.click(document.querySelector(".sidebar-settings")!);
    await flush(10);
    const select = document.querySelectorAll(".settings-page select.sort-select")[2] as HTMLSelectElement;
    fireEvent.change(select, { target: { value: track } });
    await flush(10);
  }

  it("offers only an update of the chosen track, and checks a newly chosen track at once", async () => {
    const releases: Record<string, string | null> = { dev: "0.4.0-dev", stable: null, beta: "0.3.9-beta" };
    fake.reply("update_check", (a) => {
      const version = releases[a.channel as string];
      return version ? { version, notes: "" } : null;
    });
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "pw");
    await start();
    const offered = () => (document.querySelector(".update-ready") as HTMLButtonElement | null)?.title;
    expect(offered()).toBe("Update v0.4.0-dev ready — click to restart and install");

    await chooseTrack("stable");
    expect(fake.argsOf("update_check")).toEqual([{ channel: "dev" }, { channel: "stable" }]);
    expect(offered()).toBeUndefined();
    expect(screen.getByText("Check for updates")).toBeTruthy();

    await chooseTrack("beta");
    expect(offered()).toBe("Update v0.3.9-beta ready — click to restart and install");
  });

  it("does not offer what a check of the track left behind finds after the switch", async () => {
    const answers: ((v: unknown) => void)[] = [];
    fake.reply("update_check", () => new Promise((r) => answers.push(r)));
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "pw");
    await start();
    expect(fake.argsOf("update_check")).toEqual([{ channel: "dev" }]);
    await chooseTrack("stable");
    answers[0]({ version: "0.4.0-dev", notes: "" });
    await flush(20);
    // the chosen track is checked once the other check has ended
    expect(fake.argsOf("update_check")).toEqual([{ channel: "dev" }, { channel: "stable" }]);
    answers[1](null);
    await flush(20);
    expect(document.querySelector(".update-ready")).toBeNull();
    expect(screen.getByText("Check for updates")).toBeTruthy();
  });

  it("never runs two checks at once", async () => {
    let release!: (v: unknown) => void;
    fake.reply("update_check", () => new Promise((r) => (release = r)));
    await start();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(fake.argsOf("update_check")).toHaveLength(1);
    release(null);
    await vi.advanceTimersByTimeAsync(180_000);
    expect(fake.argsOf("update_check")).toHaveLength(2);
  });
});

describe("title bar", () => {
  it("has the window buttons off macOS and calls the window actions", async () => {
    await start();
    fireEvent.click(screen.getByTitle("Minimize"));
    fireEvent.click(screen.getByTitle("Maximize"));
    fireEvent.click(screen.getByTitle("Close"));
    expect(fake.window.filter((w) => !w.startsWith("title:"))).toEqual(["minimize", "toggleMaximize", "close"]);
    const header = document.querySelector("header.titlebar")!;
    expect(header.hasAttribute("data-drag-region")).toBe(true);
    expect(header.querySelector(".titlebar-left")!.hasAttribute("data-drag-region")).toBe(true);
    expect(header.querySelector(".titlebar-drag")!.hasAttribute("data-drag-region")).toBe(true);
    expect(header.querySelector(".titlebar-controls")!.hasAttribute("data-drag-region")).toBe(false);
  });
});

describe("another account", () => {
  const never = () => new Promise<never>(() => {});
  const pageOf = (songs: unknown[]) => (a: Record<string, unknown>) => (a.offset === 0 ? songs : []);

  /** Lets the stored copies (IndexedDB, on timers) be read and written. */
  async function settleCopies() {
    for (let i = 0; i < 6; i++) await vi.advanceTimersByTimeAsync(20);
  }

  function answerAs(owner: string) {
    fake.reply("nd_get_playlists", () => [{ id: `p-${owner}`, name: `${owner} mix` }]);
    fake.reply("nd_get_albums", () => [{ id: `al-${owner}`, name: `${owner} album` }]);
    fake.reply("nd_get_songs", pageOf([{ id: `s-${owner}`, title: `${owner} song` }]));
  }

  function answerNothing() {
    for (const command of ["nd_get_playlists", "nd_get_albums", "nd_get_songs", "nd_get_genres"]) {
      fake.reply(command, never);
    }
  }

  async function visitLibrary() {
    for (const place of ["Tracks", "Albums", "Home"]) {
      fireEvent.click(screen.getByText(place));
      await settleCopies();
    }
  }

  async function logOut() {
    fireEvent.click(document.querySelector(".sidebar-settings")!);
    fireEvent.click(screen.getByText("Log out"));
    await flush();
  }

  /** Every text the library screens showed while `visit` ran. */
  async function shownWhile(visit: () => Promise<void>): Promise<string> {
    let seen = "";
    const watch = new MutationObserver(() => (seen += document.body.textContent));
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    await visit();
    watch.disconnect();
    return seen + document.body.textContent;
  }

  it("never shows the previous account's library, and shows an account its own copies at once", async () => {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://one", username: "ann" }));
    fake.reply("credentials_load", () => "pw");
    answerAs("ann");
    await start();
    await visitLibrary();
    expect(document.body.textContent).toContain("ann album");
    fireEvent.click(screen.getByText("Tracks"));
    await settleCopies();
    expect(document.body.textContent).toContain("ann song");
    await logOut();

    answerNothing();
    const shownToBob = await shownWhile(async () => {
      submitLogin("https://two", "ann", "pw");
      await settleCopies();
      await visitLibrary();
      fireEvent.click(screen.getByText("Tracks"));
      await settleCopies();
    });
    expect(shownToBob).not.toContain("ann");
    await logOut();

    const shownToAnn = await shownWhile(async () => {
      submitLogin("https://one", "ann", "pw");
      await settleCopies();
      fireEvent.click(screen.getByText("Tracks"));
      await settleCopies();
    });
    expect(shownToAnn).toContain("ann album");
    expect(shownToAnn).toContain("ann song");
  }, 20_000);

  it("reports a play begun by one account to that account alone", async () => {
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://one", username: "ann" }));
    localStorage.setItem(
      "vantorin.session",
      JSON.stringify({ songs: [{ id: "a", title: "A", duration: 100 }, { id: "b", title: "B", duration: 100 }], index: 0 }),
    );
    fake.reply("credentials_load", () => "pw");
    const engine = installEngine(fake);
    await start();
    fireEvent.click(screen.getByTitle("Play"));
    await vi.advanceTimersByTimeAsync(250);
    expect(engine.playing).toBe("a");

    // a passes its half and b plays while nobody is signed in
    await logOut();
    engine.status.positionSecs = 60;
    await vi.advanceTimersByTimeAsync(500);
    engine.advance("b");
    await vi.advanceTimersByTimeAsync(500);
    engine.status.positionSecs = 70;
    await vi.advanceTimersByTimeAsync(500);

    submitLogin("https://two", "bob", "pw");
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.playing).toBe("b");
    expect(fake.argsOf("nd_scrobble")).toEqual([]);
  });
});

describe("an open playlist", () => {
  it("shows a song added to it from a context menu", async () => {
    const entry = [{ id: "a", title: "Alpha" }];
    localStorage.setItem("vantorin.login", JSON.stringify({ server: "https://h", username: "mira" }));
    fake.reply("credentials_load", () => "pw");
    fake.reply("nd_get_playlists", () => [{ id: "p1", name: "Mix" }]);
    fake.reply("nd_get_playlist", () => ({ id: "p1", name: "Mix", entry: entry.slice() }));
    fake.reply("nd_add_to_playlist", (a) => {
      entry.push({ id: a.songId as string, title: "Beta" });
      return null;
    });
    // the song to add waits in the queue panel
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: [{ id: "b", title: "Beta" }], index: 0 }));
    await start();
    fireEvent.click(screen.getByText("Mix"));
    await vi.advanceTimersByTimeAsync(50);
    expect(document.querySelectorAll(".album-view .track-row")).toHaveLength(1);

    fireEvent.contextMenu(document.querySelector(".queue-row")!);
    await flush();
    fireEvent.click(screen.getByText("Add to playlist ▸"));
    await vi.advanceTimersByTimeAsync(50);
    fireEvent.click(document.querySelector(".context-check")!);
    await vi.advanceTimersByTimeAsync(50);
    expect(fake.argsOf("nd_add_to_playlist")).toEqual([{ playlistId: "p1", songId: "b" }]);
    expect(document.querySelectorAll(".album-view .track-row")).toHaveLength(2);
  });
});
