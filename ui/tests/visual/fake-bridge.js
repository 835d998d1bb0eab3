// Development-only stand-in for the native bridge, used to look at the
// front end in a plain browser. Never part of the production bundle: the
// screenshot server injects it into the page it serves.
(() => {
  const params = new URLSearchParams(location.search);
  const scene = params.get("scene") || "login";
  const theme = params.get("theme") || "dark";
  const accent = params.get("accent");

  localStorage.clear();
  const settings = { theme };
  if (accent) settings.accent = accent;
  localStorage.setItem("vantorin.settings", JSON.stringify(settings));
  if (scene !== "login") {
    localStorage.setItem(
      "vantorin.login",
      JSON.stringify({ server: "https://music.example.com", username: "mira" }),
    );
  }
  if (scene === "prefilled") {
    localStorage.setItem(
      "vantorin.login",
      JSON.stringify({ server: "https://music.example.com", username: "mira" }),
    );
  }

  const playlists = [
    { id: "p1", name: "Late Night Drive", songCount: 42, coverArt: "pl-1" },
    { id: "p2", name: "Focus — deep work", songCount: 118, coverArt: "pl-2" },
    { id: "p3", name: "Sunday Morning", songCount: 23, coverArt: null },
    { id: "p4", name: "Running 170 bpm", songCount: 57, coverArt: "pl-4" },
    { id: "p5", name: "Jazz Standards collected over a very long time", songCount: null, coverArt: null },
  ];

  const replies = {
    nd_login: (a) =>
      a.password === "wrong"
        ? Promise.reject("server error: Wrong username or password")
        : Promise.resolve(null),
    credentials_load: () => Promise.resolve(scene === "prefilled" ? null : "secret"),
    credentials_save: () => Promise.resolve(null),
    credentials_clear: () => Promise.resolve(null),
    nd_get_playlists: () => Promise.resolve(scene === "empty" ? [] : playlists),
    update_check: () => Promise.resolve(scene === "update" ? { version: "0.3.6", notes: "" } : null),
    update_download: () => Promise.resolve(null),
    player_status: () =>
      Promise.resolve({ positionSecs: 0, paused: true, ended: 0, active: false, advanced: 0, plays: 0 }),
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
})();
