import { createEffect, createMemo, createSignal, Match, on, onCleanup, onMount, Show, Switch } from "solid-js";
import { AccountContext, accountKey } from "../api/account";
import * as api from "../api/client";
import { dropLegacyCopies, dropDeadCopies } from "../api/copies";
import { SWR_PREFIX } from "../api/swr";
import { storeText } from "../lib/storage";
import { Connecting } from "../components/Connecting";
import { LoginScreen } from "../components/LoginScreen";
import { Sidebar } from "../components/Sidebar";
import { TitleBar } from "../components/TitleBar";
import { ContextMenu } from "../components/ContextMenu";
import { LyricsOverlay } from "../player/LyricsOverlay";
import { PlayerBar } from "../player/PlayerBar";
import { QueuePanel } from "../player/QueuePanel";
import type { VizScene } from "../player/scenes";
import { VisualizerOverlay } from "../player/VisualizerOverlay";
import { SettingsPage } from "../settings/SettingsPage";
import { checkAndDownload } from "../settings/updateRun";
import { createLibraryList } from "../views/libraryList";
import { Content } from "./Content";
import { handleShortcut } from "./keyboard";
import {
  findPassword,
  forgetLogin,
  readStoredLogin,
  sameAccount,
  signInFailure,
  storeLogin,
  type Login,
} from "./login";
import { createPlayback, type MenuRequest } from "./playback";
import { applyTheme, DEFAULT_SETTINGS, readStoredSettings, writeSettings, type Settings } from "./settings";
import type { View } from "./views";

export const SEARCH_DEBOUNCE_MS = 250;
export const UPDATE_CHECK_MS = 180_000;
export const TOAST_MS = 2500;
export const VIZ_SCENE_KEY = "vantorin.vizscene";

export type { VizScene };

function readVizScene(): VizScene {
  const s = localStorage.getItem(VIZ_SCENE_KEY);
  return s === "radial" || s === "wave" ? s : "bars";
}

export function AppShell() {
  const [signedIn, setSignedIn] = createSignal(false);
  const [booting, setBooting] = createSignal(true);
  const [savedLogin, setSavedLogin] = createSignal<Login>();
  // the saved login while start-up signs in with it
  const [connecting, setConnecting] = createSignal<Login>();
  // why the saved sign-in failed, for the form
  const [signInNotice, setSignInNotice] = createSignal<string>();
  const [view, setView] = createSignal<View>({ kind: "home" });
  const [refreshKey, setRefreshKey] = createSignal(0);
  const [favoritesVersion, setFavoritesVersion] = createSignal(0);
  const [settings, setSettings] = createSignal<Settings>({ ...DEFAULT_SETTINGS });
  const [vizOpen, setVizOpen] = createSignal(false);
  const [vizScene, setVizSceneSignal] = createSignal<VizScene>(readVizScene());
  const [lyricsOpen, setLyricsOpen] = createSignal(false);
  const [queueOpen, setQueueOpen] = createSignal(false);
  const [menu, setMenu] = createSignal<MenuRequest>();
  const [searchText, setSearchText] = createSignal("");
  const [searchQuery, setSearchQuery] = createSignal("");
  const [updateReady, setUpdateReady] = createSignal<string>();
  const [toast, setToast] = createSignal<string>();
  // the track of the background check that runs, and of the update offered
  let updateChecking: string | undefined;
  let readyTrack: string | undefined;
  const library = createLibraryList();
  const account = createMemo(() => {
    const login = savedLogin();
    return login ? accountKey(login.server, login.username) : "";
  });
  let searchInput: HTMLInputElement | undefined;

  const playback = createPlayback({
    signedIn,
    account: () => (signedIn() ? account() : ""),
    crossfade: () => settings().crossfade,
    radio: () => settings().radio,
    discordPresence: () => settings().discordPresence,
    openQueue: () => setQueueOpen(true),
    onStarChanged: () => setFavoritesVersion((v) => v + 1),
    setMenu: (m) => setMenu(m),
    showToast: (text) => showToast(text),
  });
  // the lyrics overlay shows while it is open and a song is current
  const lyricsSong = () => (lyricsOpen() ? playback.currentSong() : undefined);

  const cleanups: (() => void)[] = [];
  onCleanup(() => cleanups.forEach((f) => f()));
  cleanups.push(playback.startStatusPoll());

  // ------------------------------------------------------------ settings

  function applySettings(partial: Partial<Settings>): void {
    const before = settings();
    const merged: Settings = { ...before, ...partial };
    setSettings(merged);
    applyTheme(merged);
    writeSettings(merged);
    if ("crossfade" in partial && playback.index() !== -1) playback.sendUpcoming();
    // start-up checks the stored track itself, once it has signed in
    if (merged.updateTrack !== before.updateTrack && !booting()) switchUpdateTrack();
  }

  function setVizScene(scene: VizScene): void {
    setVizSceneSignal(scene);
    storeText(VIZ_SCENE_KEY, scene);
  }

  // ------------------------------------------------------------ window title

  createEffect(
    on(playback.currentSong, (song) => {
      api.setWindowTitle(song ? `${song.title} – ${song.artist ?? ""} · Vantorin` : "Vantorin");
    }),
  );

  // ------------------------------------------------------------ toast

  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  function showToast(text: string): void {
    clearTimeout(toastTimer);
    setToast(text);
    toastTimer = setTimeout(() => setToast(undefined), TOAST_MS);
  }
  cleanups.push(() => clearTimeout(toastTimer));

  // ------------------------------------------------------------ search

  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  function setSearch(text: string): void {
    setSearchText(text);
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => setSearchQuery(text.trim()), SEARCH_DEBOUNCE_MS);
  }
  cleanups.push(() => clearTimeout(searchTimer));

  function navigate(v: View): void {
    setSearch("");
    setView(v);
  }

  // ------------------------------------------------------------ sign-in

  // The saved session waits for its account when the saved sign-in failed:
  // signing in through the form as that account then restores it.
  let sessionAwaits: Login | undefined;
  // The user left start-up's sign-in for the form; its late answer is dropped.
  let savedSignInLeft = false;
  let leaveBoot: () => void = () => {};
  const bootLeft = new Promise<void>((resolve) => (leaveBoot = resolve));

  function useFormInstead(): void {
    savedSignInLeft = true;
    sessionAwaits = connecting();
    leaveBoot();
  }

  function onLoggedIn(login: Required<Login>): void {
    api.credentialsSave(login.server, login.username, login.password).catch(() => {});
    storeLogin(login.server, login.username);
    setSavedLogin(login);
    setSignInNotice(undefined);
    setSignedIn(true);
    setRefreshKey((k) => k + 1);
    const restore = sameAccount(sessionAwaits, login);
    sessionAwaits = undefined;
    if (restore) void playback.restoreSession();
  }

  function logout(): void {
    forgetLogin();
    const login = savedLogin();
    if (login) api.credentialsClear(login.server, login.username).catch(() => {});
    setView({ kind: "home" });
    setSignedIn(false);
    library.clear();
  }

  async function signInFromStore(): Promise<void> {
    const stored = readStoredLogin();
    if (!stored) return;
    setSavedLogin({ server: stored.server, username: stored.username });
    setConnecting(stored);
    const { login, missing } = await findPassword(stored);
    if (savedSignInLeft) return;
    setSavedLogin(login);
    let failure = missing;
    if (login.password !== undefined) {
      try {
        await api.ndLogin(login.server, login.username, login.password);
      } catch (err) {
        failure = signInFailure(login.server, err);
      }
    }
    if (savedSignInLeft) return;
    if (failure !== undefined) {
      setSignInNotice(failure);
      sessionAwaits = login;
      return;
    }
    setSignedIn(true);
    setRefreshKey((k) => k + 1);
  }

  // ------------------------------------------------------------ updates

  async function checkForUpdate(): Promise<void> {
    const track = settings().updateTrack;
    if (updateChecking === track || updateReady()) return;
    updateChecking = track;
    try {
      const info = await checkAndDownload(track);
      if (info) offerUpdate(info.version, track);
    } catch {
      // the next check comes round anyway
    } finally {
      if (updateChecking === track) updateChecking = undefined;
    }
  }

  /** Offers a staged update, unless the user has chosen another track since
   *  its check began: only a release of the chosen track is offered. */
  function offerUpdate(version: string, track: string): void {
    if (track !== settings().updateTrack) return;
    readyTrack = track;
    setUpdateReady(version);
  }

  /** An update of the track left behind is no longer offered; the chosen
   *  track is checked at once. */
  function switchUpdateTrack(): void {
    if (readyTrack !== settings().updateTrack) setUpdateReady(undefined);
    void checkForUpdate();
  }

  async function applyUpdate(): Promise<void> {
    try {
      await api.updateApply();
    } catch (err) {
      console.error("update install failed", err);
      setUpdateReady(undefined);
    }
  }

  // ------------------------------------------------------------ keyboard

  function closeOverlays(): void {
    setVizOpen(false);
    setLyricsOpen(false);
    setMenu(undefined);
  }

  const onKeyDown = (e: KeyboardEvent) =>
    handleShortcut(e, {
      closeOverlays,
      hasSong: () => playback.currentSong() !== undefined,
      togglePause: () => void playback.togglePause(),
      position: () => playback.positionSecs(),
      duration: () => playback.currentSong()?.duration ?? undefined,
      seekTo: (secs) => void playback.seekTo(secs),
      focusSearch: () => searchInput?.focus(),
    });

  // ------------------------------------------------------------ start-up

  onMount(async () => {
    dropLegacyCopies(SWR_PREFIX);
    void dropDeadCopies();
    applySettings(readStoredSettings());

    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    cleanups.push(() => document.removeEventListener("contextmenu", noMenu));

    api.playerSetVolume(playback.volume()).catch(() => {});
    const eq = api.loadEq();
    api.eqSet(eq.gains, eq.enabled).catch(() => {});

    window.addEventListener("keydown", onKeyDown);
    cleanups.push(() => window.removeEventListener("keydown", onKeyDown));

    await Promise.race([signInFromStore(), bootLeft]);
    setConnecting(undefined);
    setBooting(false);

    if (signedIn()) await playback.restoreSession();

    cleanups.push(playback.startSessionSave());

    void checkForUpdate();
    const updateTimer = setInterval(() => void checkForUpdate(), UPDATE_CHECK_MS);
    cleanups.push(() => clearInterval(updateTimer));

    for (const [event, handler] of [
      ["media-control", (p: unknown) => playback.onMediaControl(String(p))],
      ["media-seek", (p: unknown) => playback.onMediaSeek(Number(p))],
    ] as const) {
      api.listen(event, handler).then(
        (unlisten) => cleanups.push(unlisten),
        () => {},
      );
    }
  });

  const coverUrl = () => {
    const art = playback.currentSong()?.coverArt;
    return art ? api.artUrl(art) : undefined;
  };

  const showTracksLayout = () => view().kind === "tracks" && searchQuery() === "";

  return (
    <div class="frame">
      <TitleBar updateReady={updateReady()} onApplyUpdate={applyUpdate} />
      <Switch>
        <Match when={booting()}>
          <div class="boot">
            <Show when={connecting()}>{(login) => <Connecting login={login()} onUseForm={useFormInstead} />}</Show>
          </div>
        </Match>
        <Match when={!signedIn()}>
          <LoginScreen initial={savedLogin()} notice={signInNotice()} onLoggedIn={onLoggedIn} />
        </Match>
        <Match when={signedIn()}>
          <AccountContext.Provider value={account}>
            <div
              class="app"
              classList={{
                "app-queue-open": queueOpen(),
                "app-covered": vizOpen() || lyricsSong() !== undefined,
              }}
            >
              <Sidebar
                view={view()}
                refreshKey={refreshKey()}
                onNavigate={navigate}
                onOpenSettings={() => navigate({ kind: "settings" })}
                onPlaylistsChanged={() => setRefreshKey((k) => k + 1)}
              />
              <main class="content-col">
                <div class="topsearch">
                  <input
                    ref={searchInput}
                    class="search-input"
                    type="text"
                    placeholder="Search songs, albums, artists…"
                    value={searchText()}
                    onInput={(e) => setSearch(e.currentTarget.value)}
                  />
                  <Show when={searchText() !== ""}>
                    <button class="btn-ghost search-clear" title="Clear search" onClick={() => setSearch("")}>
                      ✕
                    </button>
                  </Show>
                </div>
                <div class="content" classList={{ "content-tracks": showTracksLayout() }}>
                  <Show
                    when={view().kind === "settings" && searchQuery() === ""}
                    fallback={
                      <Content
                        view={view()}
                        library={library}
                        query={searchQuery()}
                        playingId={playback.currentSong()?.id}
                        refreshKey={favoritesVersion()}
                        playlistsVersion={refreshKey()}
                        navigate={setView}
                        clearSearch={() => setSearch("")}
                        onPlay={(list, i) => void playback.playQueue(list, i)}
                        onContext={playback.openSongMenu}
                        onBulkContext={playback.openBulkMenu}
                        onPlaylistsChanged={() => setRefreshKey((k) => k + 1)}
                        showToast={showToast}
                      />
                    }
                  >
                    <SettingsPage
                      settings={settings()}
                      onChange={applySettings}
                      onLogout={logout}
                      updateReady={updateReady()}
                      onUpdateStaged={offerUpdate}
                      onApplyUpdate={() => void applyUpdate()}
                    />
                  </Show>
                </div>
              </main>
              <Show when={queueOpen()}>
                <QueuePanel
                  queue={playback.queue()}
                  index={playback.index()}
                  vizScene={vizScene()}
                  artUrl={coverUrl()}
                  onJump={(i) => void playback.playIndex(i)}
                  onReorder={playback.reorderQueue}
                  onContext={(e, i) => playback.openSongMenu(e, playback.queue(), i)}
                  onClose={() => setQueueOpen(false)}
                />
              </Show>
              <PlayerBar
                song={playback.currentSong()}
                paused={playback.paused()}
                volume={playback.volume()}
                loading={playback.loading()}
                awaited={playback.awaited()}
                positionSecs={playback.positionSecs()}
                hasPrev={playback.index() > 0 || playback.positionSecs() > 3}
                hasNext={playback.manualNextIndex() !== -1}
                barViz={settings().barViz}
                playhead={settings().playhead}
                queueOpen={queueOpen()}
                starred={playback.starred()}
                repeat={playback.repeat()}
                onPrev={playback.playPrevious}
                onTogglePause={() => void playback.togglePause()}
                onNext={playback.playNext}
                onCycleRepeat={playback.cycleRepeat}
                onToggleStar={() => void playback.toggleStar()}
                onToggleQueue={() => setQueueOpen(!queueOpen())}
                onOpenLyrics={() => setLyricsOpen(true)}
                onOpenVisualizer={() => setVizOpen(true)}
                onSeek={(secs) => void playback.seekTo(secs)}
                onVolume={playback.setVolume}
                onContext={(e) => {
                  if (playback.index() !== -1) playback.openSongMenu(e, playback.queue(), playback.index());
                }}
              />
              <Show when={vizOpen()}>
                <VisualizerOverlay
                  scene={vizScene()}
                  artUrl={coverUrl()}
                  onScene={setVizScene}
                  onClose={() => setVizOpen(false)}
                />
              </Show>
              <Show when={lyricsSong()}>
                {(song) => (
                  <LyricsOverlay
                    song={song()}
                    positionSecs={playback.positionSecs()}
                    onClose={() => setLyricsOpen(false)}
                  />
                )}
              </Show>
              <Show when={menu()} keyed>
                {(m) => (
                  <ContextMenu
                    menu={m}
                    onClose={() => setMenu(undefined)}
                    onPlaylistsChanged={() => setRefreshKey((k) => k + 1)}
                  />
                )}
              </Show>
              <Show when={toast()}>
                <div class="toast" role="status">
                  {toast()}
                </div>
              </Show>
            </div>
          </AccountContext.Provider>
        </Match>
      </Switch>
    </div>
  );
}
