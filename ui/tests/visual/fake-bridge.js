// Development-only stand-in for the native bridge, used to look at the
// front end in a plain browser. Never part of the production bundle: the
// screenshot server injects it into the page it serves.
//
// Query parameters: scene (login, prefilled, empty, update, library),
// theme, accent, session=1 (restore a queue), go (comma-separated steps run
// after start-up: nav:<sidebar label>, click:<css selector>, ctx:<css selector>,
// ctxn/ctrl/shift:<row number>, text:<button text>, hover:<css selector>,
// scroll:<css selector>, search:<text>).
(() => {
  const params = new URLSearchParams(location.search);
  const scene = params.get("scene") || "login";
  const theme = params.get("theme") || "dark";
  const accent = params.get("accent");

  localStorage.clear();
  const settings = { theme, musicFolders: [1] };
  if (accent) settings.accent = accent;
  if (params.get("plain")) settings.barViz = false;
  if (params.get("playhead")) settings.playhead = params.get("playhead");
  localStorage.setItem("vantorin.settings", JSON.stringify(settings));
  localStorage.setItem("vantorin.volume", "0.72");
  localStorage.setItem(
    "vantorin.eq",
    JSON.stringify({ enabled: true, gains: [4, 3, 1, 0, -1, -2, 0, 2, 3, 4] }),
  );
  if (scene !== "login") {
    localStorage.setItem(
      "vantorin.login",
      JSON.stringify({ server: "https://music.example.com", username: "mira" }),
    );
  }

  // ------------------------------------------------------------ library
  const artistNames = [
    "Aurora Vale", "The Midnight Static", "Kōji Tanaka", "Lumen Drift", "Marisol Reyes",
    "Northern Glass", "Ólafur Brekkan", "Paper Satellites", "Quiet Harbour", "Rosa Blum",
    "Saltwater Choir", "Tidal Fuzz", "Umbra Collective", "Velvet Orchard", "Wren & Ash",
  ];
  const albumNames = [
    "Glass Horizons", "Night Swimming", "Low Tide Letters", "Afterglow Motel", "Paper Moons",
    "Echo Park Sessions", "Northbound", "Fever Static", "Slow Light", "The Long Field",
    "Salt & Smoke", "Blue Hour", "Satellite Hearts", "Winter Arcade", "Velvet Engines",
    "Harbour Lights", "Soft Machines", "Golden Static", "Polar Drift", "Half Asleep",
    "Neon Orchard", "Common Ground", "Wildflower Radio", "Distant Cities", "Afterimage",
    "Luna Park", "Ghost Notes", "Open Water", "Small Hours", "Quiet Storms",
  ];
  const titles = [
    "Parallel Lines", "Ocean Floor", "Hold the Light", "Coastline", "Weightless", "Ember",
    "Stay a While", "Runaway Static", "Northern Sky", "Glass Houses", "Let It Burn", "Silver Thread",
    "Undertow", "Dust & Gold", "Falling Slowly", "Neon Rain", "All Is Quiet", "Fireflies",
    "Sleepwalker", "Blue Velvet Night", "Magnetic", "Paper Planes", "Starlight Motel", "Drift",
    "Tell Me Everything", "Echoes", "Midnight Drive", "Cold Water", "Wild Hearts", "Holding On",
  ];
  const suffixes = ["flac", "mp3", "m4a", "flac", "opus"];
  const artists = artistNames.map((name, i) => ({
    id: `ar${i}`,
    name,
    coverArt: i % 4 === 3 ? null : `ar-${i}`,
    albumCount: 1 + ((i * 7) % 5),
    artistImageUrl: null,
  }));
  const albums = albumNames.map((name, i) => ({
    id: `al${i}`,
    name,
    artist: artistNames[i % artistNames.length],
    artistId: `ar${i % artistNames.length}`,
    coverArt: `al-${i}`,
    year: i % 6 === 5 ? null : 1998 + ((i * 5) % 27),
  }));
  const songs = [];
  albums.forEach((al, a) => {
    const n = 6 + (a % 7);
    for (let t = 0; t < n; t++) {
      const k = songs.length;
      songs.push({
        id: `s${k}`,
        title: titles[(k * 7 + a) % titles.length],
        artist: al.artist,
        album: al.name,
        albumId: al.id,
        track: t + 1,
        duration: 150 + ((k * 37) % 180),
        coverArt: al.coverArt,
        suffix: suffixes[a % suffixes.length],
        bitRate: a % 5 === 0 || a % 5 === 3 ? 1411 : 320,
        samplingRate: a % 3 === 0 ? 96000 : 44100,
        playCount: (k * 13) % 40,
        created: `2025-${String(1 + (k % 12)).padStart(2, "0")}-${String(1 + (k % 27)).padStart(2, "0")}T10:00:00Z`,
        starred: k % 9 === 0 ? "2025-06-01T12:00:00Z" : null,
        userRating: k % 5,
      });
    }
  });
  const genres = [
    { value: "indie rock", songCount: 214, albumCount: 18 },
    { value: "electronic", songCount: 187, albumCount: 15 },
    { value: "hip-hop", songCount: 96, albumCount: 0 },
    { value: "jazz", songCount: 64, albumCount: 7 },
    { value: "r&b", songCount: 58, albumCount: 5 },
    { value: "ambient", songCount: 41, albumCount: 4 },
    { value: "folk", songCount: 33, albumCount: 3 },
    { value: "post-punk", songCount: 22, albumCount: 2 },
  ];
  const playlists = [
    { id: "p1", name: "Late Night Drive", songCount: 14, coverArt: "pl-1", duration: 3312 },
    { id: "p2", name: "Focus — deep work", songCount: 18, coverArt: "pl-2", duration: 4120 },
    { id: "p3", name: "Sunday Morning", songCount: 9, coverArt: null, duration: 2011 },
    { id: "p4", name: "Running 170 bpm", songCount: 12, coverArt: "pl-4", duration: 2810 },
    { id: "p5", name: "Jazz Standards collected over a very long time", songCount: null, coverArt: null },
  ];
  const playlistSongs = (id) => {
    const p = playlists.find((x) => x.id === id);
    const n = p?.songCount ?? 0;
    return Array.from({ length: n }, (_, i) => songs[(i * 11 + id.length * 5) % songs.length]);
  };
  const lyrics = [
    {
      synced: true,
      line: titles.slice(0, 18).map((t, i) => ({ start: i * 4000, value: i % 6 === 5 ? "" : `${t}, ${titles[(i + 5) % titles.length].toLowerCase()}` })),
    },
  ];

  if (params.get("session")) {
    const queue = songs.slice(40, 62);
    localStorage.setItem("vantorin.session", JSON.stringify({ songs: queue, index: 3, position: 71 }));
  }

  // ------------------------------------------------------------ engine
  let playing = false;
  let position = params.get("session") ? 71 : 0;
  let plays = 0;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (playing) position += (now - last) / 1000;
    last = now;
  };
  const floats = (n, f) => {
    const a = new Float32Array(n);
    for (let i = 0; i < n; i++) a[i] = f(i);
    return a.buffer;
  };
  const t0 = performance.now();
  const wave = () => {
    const t = (performance.now() - t0) / 1000;
    return floats(4096, (i) => 0.55 * Math.sin(i / 23 + t * 9) * Math.sin(i / 400 + t) + 0.25 * Math.sin(i / 5.3 + t * 3) * Math.cos(i / 97));
  };
  const spectrum = (n) => {
    const t = (performance.now() - t0) / 1000;
    return floats(n, (i) => {
      const x = i / n;
      const base = 0.85 * Math.exp(-x * 2.6) + 0.18;
      return Math.max(0, Math.min(1, base * (0.65 + 0.35 * Math.sin(i * 0.7 + t * 5)) + 0.08 * Math.sin(i * 2.3)));
    });
  };

  const ok = (v) => Promise.resolve(v);
  const replies = {
    nd_login: (a) => (a.password === "wrong" ? Promise.reject("server error: Wrong username or password") : ok(null)),
    credentials_load: () => ok(scene === "prefilled" ? null : "secret"),
    nd_get_playlists: () => ok(scene === "empty" ? [] : playlists),
    nd_get_playlist: (a) => {
      const p = playlists.find((x) => x.id === a.id);
      return p ? ok({ ...p, entry: playlistSongs(a.id) }) : Promise.reject("server error: not found");
    },
    nd_get_albums: (a) => {
      const all = scene === "empty" ? [] : albums;
      const order = { recent: 3, newest: 11, frequent: 19 }[a.listType];
      const list = order === undefined ? [...all].sort((x, y) => x.name.localeCompare(y.name)) : all.map((_, i) => all[(i + order) % all.length]);
      return ok(list.slice(a.offset ?? 0, (a.offset ?? 0) + (a.size ?? 100)));
    },
    nd_get_album: (a) => {
      const al = albums.find((x) => x.id === a.id);
      return ok({ ...al, song: songs.filter((s) => s.albumId === a.id) });
    },
    nd_get_artists: () => ok(scene === "empty" ? [] : artists),
    nd_get_artist: (a) => {
      const ar = artists.find((x) => x.id === a.id);
      return ok({ ...ar, album: albums.filter((x) => x.artistId === a.id) });
    },
    nd_get_top_songs: (a) => ok(songs.filter((s) => s.artist === a.artist).slice(0, a.count ?? 10)),
    nd_get_genres: () => ok(scene === "empty" ? [] : genres),
    nd_get_songs: (a) => ok(scene === "empty" ? [] : songs.slice(a.offset, a.offset + a.size)),
    nd_get_songs_by_genre: () => ok(songs.filter((_, i) => i % 3 === 0)),
    nd_get_starred: () => ok(songs.filter((s) => s.starred)),
    nd_search: (a) => {
      const q = a.query.toLowerCase();
      return ok({
        song: songs.filter((s) => s.title.toLowerCase().includes(q)).slice(0, 20),
        album: albums.filter((s) => s.name.toLowerCase().includes(q)).slice(0, 20),
        artist: artists.filter((s) => s.name.toLowerCase().includes(q)).slice(0, 20),
      });
    },
    nd_get_music_folders: () => ok([{ id: 1, name: "Music" }, { id: 2, name: "Audiobooks" }, { id: 3, name: null }]),
    nd_get_lyrics: () => ok(lyrics),
    nd_cover_url: () => ok("https://music.example.com/rest/getCoverArt"),
    update_check: () => ok(scene === "update" ? { version: "0.3.6", notes: "" } : null),
    player_play: (a) => {
      playing = a.startPausedAt === undefined;
      position = a.startPausedAt ?? 0;
      plays += 1;
      return ok(plays);
    },
    player_pause: () => {
      tick();
      playing = false;
      return ok(null);
    },
    player_resume: () => {
      tick();
      playing = true;
      return ok(null);
    },
    player_seek: (a) => {
      position = a.positionSecs;
      return ok(null);
    },
    player_status: () => {
      tick();
      return ok({
        positionSecs: position, paused: !playing, ended: 0, active: true, advanced: 0, plays, failed: 0, failure: "",
        playId: plays, failedPlayId: 0, waiting: false, cut: 0, playAdvanced: 0,
      });
    },
    viz_samples: () => ok(wave()),
    viz_spectrum: (a) => ok(spectrum(a.bands ?? 72)),
  };

  window.__VANTORIN__ = {
    invoke(cmd, args) {
      const f = replies[cmd];
      return f ? f(args || {}) : Promise.resolve(null);
    },
    listen() {
      return Promise.resolve(() => {});
    },
    convertFileSrc(path) {
      return "/__art/" + encodeURIComponent(path);
    },
    setTitle(t) {
      document.title = t;
    },
    minimize() {},
    toggleMaximize() {},
    close() {},
    startDragging() {},
    getVersion() {
      return Promise.resolve("0.3.5");
    },
    openUrl() {},
  };

  // ------------------------------------------------------------ scripted steps
  const steps = (params.get("go") || "").split(",").filter(Boolean);
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim().startsWith(text));
  const run = (step) => {
    const i = step.indexOf(":");
    const kind = i === -1 ? step : step.slice(0, i);
    const arg = i === -1 ? "" : step.slice(i + 1);
    const at = (el, type, extra = {}) => {
      if (!el) return;
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: type === "contextmenu" ? 2 : 0, ...extra }));
    };
    if (kind === "nav") byText(".nav-item", arg)?.click();
    else if (kind === "click") document.querySelector(arg)?.click();
    else if (kind === "text") byText("button", arg)?.click();
    else if (kind === "ctx") at(document.querySelector(arg), "contextmenu");
    else if (kind === "ctxn") at(document.querySelectorAll(".song-row, .track-row")[Number(arg)], "contextmenu");
    else if (kind === "ctrl") at(document.querySelectorAll(".song-row, .track-row")[Number(arg)], "click", { ctrlKey: true });
    else if (kind === "shift") at(document.querySelectorAll(".song-row, .track-row")[Number(arg)], "click", { shiftKey: true });
    else if (kind === "hover") at(document.querySelector(arg), "mouseover");
    else if (kind === "scroll") document.querySelector(arg)?.scrollIntoView({ block: "center" });
    else if (kind === "search") {
      const box = document.querySelector(".search-input");
      box.value = arg;
      box.dispatchEvent(new Event("input", { bubbles: true }));
    }
  };
  window.addEventListener("load", () => {
    let t = 700;
    for (const s of steps) {
      setTimeout(() => run(s), t);
      t += 350;
    }
  });
})();
