import { beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "../src/api/client";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge();
});

const song = { id: "s1", title: "Song" };

describe("command wrappers send exactly these arguments", () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["ndLogin", () => api.ndLogin("https://h", "u", " p "), "nd_login", { server: "https://h", username: "u", password: " p " }],
    ["ndGetMusicFolders", () => api.ndGetMusicFolders(), "nd_get_music_folders", {}],
    ["ndGetAlbums defaults", () => api.ndGetAlbums(), "nd_get_albums", { listType: "alphabeticalByName", offset: 0, size: 100 }],
    ["ndGetAlbums", () => api.ndGetAlbums("newest", 20, 5), "nd_get_albums", { listType: "newest", offset: 20, size: 5 }],
    ["ndGetAlbum", () => api.ndGetAlbum("a1"), "nd_get_album", { id: "a1" }],
    ["ndGetSongs defaults", () => api.ndGetSongs(), "nd_get_songs", { offset: 0, size: 200 }],
    ["ndGetPlaylists", () => api.ndGetPlaylists(), "nd_get_playlists", {}],
    ["ndGetPlaylist", () => api.ndGetPlaylist("p1"), "nd_get_playlist", { id: "p1" }],
    ["ndCreatePlaylist", () => api.ndCreatePlaylist("Mix"), "nd_create_playlist", { name: "Mix" }],
    ["ndAddToPlaylist", () => api.ndAddToPlaylist("p1", "s1"), "nd_add_to_playlist", { playlistId: "p1", songId: "s1" }],
    ["ndUpdatePlaylist name only", () => api.ndUpdatePlaylist("p1", "New"), "nd_update_playlist", { playlistId: "p1", name: "New" }],
    ["ndUpdatePlaylist public only", () => api.ndUpdatePlaylist("p1", undefined, false), "nd_update_playlist", { playlistId: "p1", public: false }],
    ["ndRemoveFromPlaylist", () => api.ndRemoveFromPlaylist("p1", 0), "nd_remove_from_playlist", { playlistId: "p1", index: 0 }],
    ["ndDeletePlaylist", () => api.ndDeletePlaylist("p1"), "nd_delete_playlist", { id: "p1" }],
    ["ndGetGenres", () => api.ndGetGenres(), "nd_get_genres", {}],
    ["ndGetSongsByGenre defaults", () => api.ndGetSongsByGenre("Rock"), "nd_get_songs_by_genre", { genre: "Rock", offset: 0, size: 300 }],
    ["ndGetStarred", () => api.ndGetStarred(), "nd_get_starred", {}],
    ["ndSetStarred", () => api.ndSetStarred("s1", true), "nd_set_starred", { id: "s1", starred: true }],
    ["ndSetRating", () => api.ndSetRating("s1", 4), "nd_set_rating", { id: "s1", rating: 4 }],
    ["ndScrobble", () => api.ndScrobble("s1", false), "nd_scrobble", { id: "s1", submission: false }],
    ["ndSearch default count", () => api.ndSearch("abba"), "nd_search", { query: "abba", count: 20 }],
    ["ndGetArtists", () => api.ndGetArtists(), "nd_get_artists", {}],
    ["ndGetArtist", () => api.ndGetArtist("ar1"), "nd_get_artist", { id: "ar1" }],
    ["ndGetTopSongs default count", () => api.ndGetTopSongs("ABBA"), "nd_get_top_songs", { artist: "ABBA", count: 20 }],
    ["ndGetSimilar default count", () => api.ndGetSimilar("s1"), "nd_get_similar", { id: "s1", count: 20 }],
    ["ndCreateShare", () => api.ndCreateShare("s1"), "nd_create_share", { id: "s1" }],
    ["ndGetLyrics bare song", () => api.ndGetLyrics(song), "nd_get_lyrics", { songId: "s1", artist: "", title: "Song", album: "" }],
    [
      "ndGetLyrics full song",
      () => api.ndGetLyrics({ ...song, artist: "A", album: "B", duration: 187 }),
      "nd_get_lyrics",
      { songId: "s1", artist: "A", title: "Song", album: "B", duration: 187 },
    ],
    ["ndCoverUrl default size", () => api.ndCoverUrl("c1"), "nd_cover_url", { id: "c1", size: 300 }],
    ["playerPlay id alone", () => api.playerPlay("s1"), "player_play", { songId: "s1", fade: false }],
    ["playerPlay paused at", () => api.playerPlay("s1", false, 42.5), "player_play", { songId: "s1", fade: false, startPausedAt: 42.5 }],
    ["playerPreload", () => api.playerPreload("s1"), "player_preload", { songId: "s1" }],
    ["playerSetUpcoming", () => api.playerSetUpcoming(["a", "b"], true), "player_set_upcoming", { songIds: ["a", "b"], fade: true }],
    ["playerSetUpcoming for a play", () => api.playerSetUpcoming(["a"], false, 7, 2), "player_set_upcoming", { songIds: ["a"], fade: false, forPlay: 7, playAdvanced: 2 }],
    ["playerPause", () => api.playerPause(), "player_pause", {}],
    ["playerResume", () => api.playerResume(), "player_resume", {}],
    ["playerStop", () => api.playerStop(), "player_stop", {}],
    ["playerSetVolume", () => api.playerSetVolume(0.5), "player_set_volume", { volume: 0.5 }],
    ["playerSeek", () => api.playerSeek(12), "player_seek", { positionSecs: 12 }],
    ["playerStatus", () => api.playerStatus(), "player_status", {}],
    ["vizSamples", () => api.vizSamples(), "viz_samples", {}],
    ["vizSpectrum default bands", () => api.vizSpectrum(), "viz_spectrum", { bands: 72 }],
    ["eqSet", () => api.eqSet([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], true), "eq_set", { gains: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], enabled: true }],
    [
      "mediaUpdate",
      () => api.mediaUpdate({ title: "T", artist: "", album: "", artUrl: null, durationSecs: 0, positionSecs: 0, playing: true }),
      "media_update",
      { title: "T", artist: "", album: "", artUrl: null, durationSecs: 0, positionSecs: 0, playing: true },
    ],
    ["mediaClear", () => api.mediaClear(), "media_clear", {}],
    [
      "presenceUpdate",
      () => api.presenceUpdate({ title: "T", artist: "A", album: "B", artUrl: "u", durationSecs: 3, positionSecs: 1, paused: true }),
      "presence_update",
      { title: "T", artist: "A", album: "B", artUrl: "u", durationSecs: 3, positionSecs: 1, paused: true },
    ],
    ["presenceClear", () => api.presenceClear(), "presence_clear", {}],
    ["updateCheck", () => api.updateCheck("beta"), "update_check", { channel: "beta" }],
    ["updateDownload", () => api.updateDownload(), "update_download", {}],
    ["updateApply", () => api.updateApply(), "update_apply", {}],
    ["credentialsSave", () => api.credentialsSave("s", "u", "p"), "credentials_save", { server: "s", username: "u", password: "p" }],
    ["credentialsLoad", () => api.credentialsLoad("s", "u"), "credentials_load", { server: "s", username: "u" }],
    ["credentialsClear", () => api.credentialsClear("s", "u"), "credentials_clear", { server: "s", username: "u" }],
  ];

  it.each(cases)("%s", async (_name, run, command, args) => {
    await run();
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it("covers every native command once", () => {
    const commands = new Set(cases.map((c) => c[2]));
    expect(commands.size).toBe(48);
  });
});

describe("the folder selection", () => {
  const listings: [string, () => Promise<unknown>][] = [
    ["nd_get_albums", () => api.ndGetAlbums()],
    ["nd_get_songs", () => api.ndGetSongs()],
    ["nd_get_songs_by_genre", () => api.ndGetSongsByGenre("Rock")],
    ["nd_search", () => api.ndSearch("x")],
    ["nd_get_artists", () => api.ndGetArtists()],
  ];

  it.each([
    ["no settings", null, []],
    ["empty list", { musicFolders: [] }, []],
    ["numbers kept, other members dropped", { musicFolders: [1, "2", 3] }, [1, 3]],
    ["legacy single folder", { musicFolder: 3 }, [3]],
    ["list wins over legacy key", { musicFolders: [5], musicFolder: 3 }, [5]],
    ["legacy key that is not a number", { musicFolder: "3" }, []],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("vantorin.settings", JSON.stringify(stored));
    expect(api.musicFolders()).toEqual(expected);
  });

  it("unparsable settings select every folder", () => {
    localStorage.setItem("vantorin.settings", "{nope");
    expect(api.musicFolders()).toEqual([]);
  });

  it("adds `folders` to the five listings only when something is selected", async () => {
    for (const [, run] of listings) await run();
    for (const c of fake.calls) expect(c.args).not.toHaveProperty("folders");

    fake.calls.length = 0;
    localStorage.setItem("vantorin.settings", JSON.stringify({ musicFolders: [2, 7] }));
    for (const [, run] of listings) await run();
    expect(fake.calls.map((c) => [c.command, c.args.folders])).toEqual(listings.map(([cmd]) => [cmd, [2, 7]]));
  });

  it("sees a changed selection at the next call", async () => {
    await api.ndGetArtists();
    localStorage.setItem("vantorin.settings", JSON.stringify({ musicFolders: [4] }));
    await api.ndGetArtists();
    expect(fake.argsOf("nd_get_artists")).toEqual([{}, { folders: [4] }]);
  });
});

describe("results and failures pass through unchanged", () => {
  it("resolves with the command's result", async () => {
    fake.reply("nd_get_genres", () => [{ value: "Rock" }]);
    await expect(api.ndGetGenres()).resolves.toEqual([{ value: "Rock" }]);
  });

  it("rejects with the command's error text", async () => {
    fake.reply("nd_login", () => {
      throw "server error: Wrong username or password";
    });
    await expect(api.ndLogin("h", "u", "p")).rejects.toBe("server error: Wrong username or password");
  });
});

describe("art addresses", () => {
  it("go through the art scheme with the id encoded", () => {
    expect(api.artUrl("al-1")).toBe("art://localhost/al-1?size=300");
    expect(api.artUrl("a b/c", 64)).toBe("art://localhost/a%20b%2Fc?size=64");
  });
});

describe("visualiser replies", () => {
  it("are viewed in place as little-endian floats", async () => {
    const buf = new ArrayBuffer(12);
    const view = new DataView(buf);
    [0.5, -1, 2.25].forEach((v, i) => view.setFloat32(i * 4, v, true));
    fake.reply("viz_spectrum", () => buf);
    fake.reply("viz_samples", () => new ArrayBuffer(0));
    const spectrum = await api.vizSpectrum(3);
    expect(spectrum).toBeInstanceOf(Float32Array);
    expect(spectrum.buffer).toBe(buf);
    expect(Array.from(spectrum)).toEqual([0.5, -1, 2.25]);
    expect((await api.vizSamples()).length).toBe(0);
  });
});

describe("the equaliser record", () => {
  it.each([
    ["missing", null, { enabled: false, gains: Array(10).fill(0) }],
    ["unparsable", "{", { enabled: false, gains: Array(10).fill(0) }],
    ["nine gains", JSON.stringify({ enabled: true, gains: Array(9).fill(3) }), { enabled: true, gains: Array(10).fill(0) }],
    [
      "ten gains taken as stored",
      JSON.stringify({ enabled: 1, gains: [1, 2, 3, 4, 5, 6, 7, 8, 9, -12] }),
      { enabled: true, gains: [1, 2, 3, 4, 5, 6, 7, 8, 9, -12] },
    ],
  ])("loads %s", (_name, text, expected) => {
    if (text !== null) localStorage.setItem(api.EQ_KEY, text);
    expect(api.loadEq()).toEqual(expected);
  });

  it("is stored even when the engine refuses it", async () => {
    fake.reply("eq_set", () => {
      throw "boom";
    });
    const rec = { enabled: true, gains: [0, 0, 0, 0, 6, 0, 0, 0, 0, 0] };
    api.saveEq(rec);
    await Promise.resolve();
    expect(JSON.parse(localStorage.getItem("vantorin.eq")!)).toEqual(rec);
    expect(fake.argsOf("eq_set")).toEqual([{ gains: rec.gains, enabled: true }]);
  });

  it("reaches the engine when web storage refuses the record", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const rec = { enabled: true, gains: [1, 0, 0, 0, 0, 0, 0, 0, 0, 0] };
    api.saveEq(rec);
    vi.restoreAllMocks();
    expect(fake.argsOf("eq_set")).toEqual([{ gains: rec.gains, enabled: true }]);
  });
});

describe("events", () => {
  it("hand the payload to the handler, unwrapping an event envelope", async () => {
    const got: unknown[] = [];
    const unlisten = await api.listen<string>("media-control", (p) => got.push(p));
    fake.emit("media-control", "toggle");
    fake.emit("media-control", { event: "media-control", payload: "next" });
    unlisten();
    fake.emit("media-control", "stop");
    expect(got).toEqual(["toggle", "next"]);
  });

  it("accept a bridge that answers listen synchronously", async () => {
    let removed = false;
    window.__VANTORIN__!.listen = () => () => {
      removed = true;
    };
    const unlisten = await api.listen("media-seek", () => {});
    unlisten();
    expect(removed).toBe(true);
  });
});
