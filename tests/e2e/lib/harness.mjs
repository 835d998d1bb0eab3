// End-to-end test support: a private desktop for the real program — Xvfb,
// a private D-Bus session, openbox as window manager and a fake
// StatusNotifierWatcher — plus WebKitWebDriver and helpers for X windows.
// On request also a Subsonic test server, an unlocked gnome-keyring on the
// private bus and a private PulseAudio daemon with a null sink whose monitor
// can be recorded. Everything started here is stopped by `stop()`.
import { spawn, execFile } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, chmodSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = resolve(here, "../../..");
const uiRequire = createRequire(join(sourceDir, "ui", "package.json"));
export const webdriver = uiRequire("selenium-webdriver");

export const binary = process.env.VANTORIN_BIN || join(sourceDir, "build", "release", "vantorin");
export const fakeWatcher = process.env.VT_FAKE_WATCHER;
export const testServerBinary = process.env.VT_TESTSERVER;
// Generated once and shared by every run: making the demo media takes a while.
export const testServerMedia = process.env.VT_TESTSERVER_MEDIA;
export const artifactsDir = process.env.VT_ARTIFACTS_DIR || join(sourceDir, "test-artifacts");

const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves with the first line a stream prints that matches `pattern`.
function waitForLine(stream, pattern, what, timeoutMs = 20000) {
  return new Promise((resolvePromise, reject) => {
    let buffer = "";
    const timer = setTimeout(() => {
      stream.off("data", onData);
      reject(new Error(`timed out waiting for ${what}`));
    }, timeoutMs);
    function onData(chunk) {
      buffer += chunk.toString();
      let nl;
      while ((nl = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, nl).trim();
        buffer = buffer.slice(nl + 1);
        const m = line.match(pattern);
        if (m) {
          clearTimeout(timer);
          stream.off("data", onData);
          resolvePromise(m);
          return;
        }
      }
    }
    stream.on("data", onData);
  });
}

async function freePort() {
  return new Promise((resolvePromise, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePromise(port));
    });
    server.on("error", reject);
  });
}

// A suite whose tests build on each other: once one fails, the rest are
// skipped, since they would only add noise. Pass node:test's `it`.
export function stepsInOrder(it) {
  let broken = false;
  return (name, fn) =>
    it(name, async (t) => {
      if (broken) return t.skip("an earlier step failed");
      try {
        await fn();
      } catch (e) {
        broken = true;
        throw e;
      }
    });
}

export async function waitFor(what, check, timeoutMs = 15000, stepMs = 50) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export class Desktop {
  constructor() {
    this.children = [];
    this.root = mkdtempSync(join(tmpdir(), "vt-e2e-"));
    for (const sub of ["home", "runtime", "data", "cache", "config", "profile"]) {
      mkdirSync(join(this.root, sub), { recursive: true });
    }
    chmodSync(join(this.root, "runtime"), 0o700);
    this.env = {
      ...process.env,
      HOME: join(this.root, "home"),
      XDG_RUNTIME_DIR: join(this.root, "runtime"),
      XDG_DATA_HOME: join(this.root, "data"),
      XDG_CACHE_HOME: join(this.root, "cache"),
      XDG_CONFIG_HOME: join(this.root, "config"),
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: "x11",
      // No GPU here; keep Mesa on its software path.
      LIBGL_ALWAYS_SOFTWARE: "1",
      // The program stamps every call that reaches it (see ipcTrace).
      VANTORIN_IPC_TRACE: join(this.root, "ipc-trace.txt"),
    };
    delete this.env.WAYLAND_DISPLAY;
    delete this.env.DBUS_SESSION_BUS_ADDRESS;
    this.registrations = [];
  }

  // A reader of the names of the page's calls that reached the program so
  // far, in order of arrival.
  ipcTrace() {
    const file = this.env.VANTORIN_IPC_TRACE;
    return () => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => l.split(" ")[1]) : []);
  }

  track(child) {
    this.children.push(child);
    child.on("error", () => {});
    return child;
  }

  // `screen` is the X screen's size, WIDTHxHEIGHT.
  async start({ windowManager = true, screen = "1400x900" } = {}) {
    const xvfb = this.track(
      spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp"], {
        stdio: ["ignore", "ignore", "ignore", "pipe"],
      }),
    );
    const [, display] = await waitForLine(xvfb.stdio[3], /^(\d+)$/, "Xvfb");
    this.env.DISPLAY = `:${display}`;

    const dbus = this.track(
      spawn(
        "dbus-daemon",
        ["--session", "--nofork", "--nopidfile", "--print-address=1",
         `--address=unix:dir=${this.env.XDG_RUNTIME_DIR}`],
        { stdio: ["ignore", "pipe", "ignore"], env: this.env },
      ),
    );
    const [address] = await waitForLine(dbus.stdout, /^unix:.+$/, "dbus-daemon");
    this.env.DBUS_SESSION_BUS_ADDRESS = address;

    if (windowManager) {
      this.track(spawn("openbox", ["--sm-disable"], { stdio: "ignore", env: this.env }));
      await waitFor("openbox", async () => {
        const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: this.env });
        return stdout.includes("window id");
      });
    }

    if (fakeWatcher) {
      const watcher = this.track(
        spawn(fakeWatcher, [], { stdio: ["ignore", "pipe", "inherit"], env: this.env }),
      );
      await waitForLine(watcher.stdout, /^ready$/, "the fake StatusNotifierWatcher");
      let buffer = "";
      watcher.stdout.on("data", (chunk) => {
        buffer += chunk.toString();
        let nl;
        while ((nl = buffer.indexOf("\n")) >= 0) {
          const m = buffer.slice(0, nl).match(/^registered (.+)$/);
          buffer = buffer.slice(nl + 1);
          if (m) this.registrations.push(m[1]);
        }
      });
    }
    return this;
  }

  // Starts the program directly (no automation) on the data folder
  // `profile` of this desktop, with `env` added to the desktop's. Returns
  // the child; its `exited` resolves with {code, signal}.
  launch(args = [], { profile = "profile", env = {} } = {}) {
    const child = spawn(binary, ["--data-dir", join(this.root, profile), ...args], {
      env: { ...this.env, ...env },
      stdio: ["ignore", "inherit", "pipe"],
    });
    child.stderrText = "";
    child.stderr.on("data", (c) => {
      child.stderrText += c.toString();
      process.stderr.write(c);
    });
    child.exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal })));
    this.track(child);
    return child;
  }

  // The tray item's bus name once the program has registered it.
  async trayName(pid) {
    const name = `org.kde.StatusNotifierItem-${pid}-1`;
    await waitFor(`the tray item of ${pid}`, () => this.registrations.includes(name), 20000);
    return name;
  }

  // Runs a program on this desktop (its display, bus and folders); resolves
  // with {stdout, stderr}.
  exec(program, ...args) {
    return run(program, args, { env: this.env });
  }

  gdbus(...args) {
    return this.exec("gdbus", "call", "--session", ...args);
  }

  xdotool(...args) {
    return this.exec("xdotool", ...args);
  }

  async windowOf(pid) {
    const { stdout } = await waitFor(
      `a window of ${pid}`,
      () => this.xdotool("search", "--pid", String(pid), "--name", ".").catch(() => null),
      20000,
    );
    return stdout.trim().split("\n").pop();
  }

  async windowState(wid) {
    const { stdout } = await run("xprop", ["-id", wid, "_NET_WM_STATE", "WM_STATE"], { env: this.env });
    return stdout;
  }

  // Starts the program under WebDriver. After `quitDriver()` a second call
  // starts it again (same profile) through the same driver process.
  async startDriver() {
    if (!this.driverUrl) {
      const port = await freePort();
      this.track(
        spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
          stdio: ["ignore", "ignore", "inherit"],
          env: this.env,
        }),
      );
      this.driverUrl = `http://127.0.0.1:${port}`;
    }
    const url = this.driverUrl;
    await waitFor("WebKitWebDriver", async () => (await fetch(`${url}/status`)).ok);
    const caps = new webdriver.Capabilities();
    caps.set("browserName", "vantorin");
    caps.set("webkitgtk:browserOptions", {
      binary,
      args: ["--automation", "--data-dir", join(this.root, "profile")],
    });
    this.driver = await new webdriver.Builder().usingServer(url).withCapabilities(caps).build();
    await this.driver.manage().setTimeouts({ pageLoad: 15000, script: 15000 });
    return this.driver;
  }

  // Ends the WebDriver session, which closes the program's window and so
  // ends the program.
  async quitDriver() {
    if (this.driver) {
      await this.driver.quit();
      this.driver = null;
    }
  }

  async nameHasOwner(name) {
    const { stdout } = await this.gdbus("--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name);
    return stdout.includes("true");
  }

  // gnome-keyring's Secret Service on the private bus, its login collection
  // unlocked. Needs `start()` first. It stays in the foreground so that it
  // is ours to stop; the bus would otherwise start one of its own.
  async startKeyring() {
    const keyring = this.track(
      spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
        stdio: ["pipe", "ignore", "ignore"],
        env: this.env,
      }),
    );
    keyring.stdin.end("pass");
    await waitFor("gnome-keyring on the bus", () => this.nameHasOwner("org.freedesktop.secrets"), 20000, 100);
    return keyring;
  }

  // `secret-tool lookup` with these attributes: the secret, or null when
  // there is none.
  async secretLookup(attributes) {
    const args = ["lookup", ...Object.entries(attributes).flat()];
    try {
      const { stdout } = await run("secret-tool", args, { env: this.env });
      return stdout;
    } catch (e) {
      if (e.code === 1 && !e.stderr) return null;
      throw e;
    }
  }

  // A private PulseAudio daemon with one null sink "out" at 44.1 kHz; the
  // program (and `record()`) reach it through PULSE_SERVER.
  async startPulse() {
    const dir = join(this.root, "pulse");
    for (const sub of ["home", "runtime"]) mkdirSync(join(dir, sub), { recursive: true });
    chmodSync(join(dir, "runtime"), 0o700);
    const config = join(dir, "daemon.conf");
    writeFileSync(config, "flat-volumes = no\nrealtime-scheduling = no\n");
    const socket = join(dir, "native");
    const env = { ...this.env, HOME: join(dir, "home"), XDG_RUNTIME_DIR: join(dir, "runtime"), PULSE_CONFIG: config };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    const pulse = this.track(
      spawn("pulseaudio", [
        "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
        "-L", "module-null-sink sink_name=out rate=44100 format=s16le channels=2 norewinds=1",
        "-L", `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      ], { stdio: "ignore", env }),
    );
    this.env.PULSE_SERVER = `unix:${socket}`;
    await waitFor("PulseAudio", async () => {
      if (pulse.exitCode !== null) throw new Error(`pulseaudio exited with ${pulse.exitCode}`);
      if (!existsSync(socket)) return false;
      await run("pactl", ["info"], { env: this.env });
      return true;
    }, 20000, 100);
    return pulse;
  }

  // Records the null sink's monitor as 16-bit stereo at 44.1 kHz until
  // `stop()`, which resolves with the samples (an Int16Array).
  record() {
    const parec = this.track(
      spawn("parec", ["--device=out.monitor", "--format=s16le", "--rate=44100", "--channels=2",
        "--raw", "--latency-msec=20"], { stdio: ["ignore", "pipe", "inherit"], env: this.env }),
    );
    const chunks = [];
    parec.stdout.on("data", (c) => chunks.push(c));
    const ended = new Promise((r) => parec.on("close", r));
    return {
      bytes: () => chunks.reduce((n, c) => n + c.length, 0),
      async stop() {
        parec.kill("SIGTERM");
        await ended;
        const all = Buffer.concat(chunks);
        const even = all.subarray(0, all.length - (all.length % 2));
        return new Int16Array(even.buffer.slice(even.byteOffset, even.byteOffset + even.length));
      },
    };
  }

  // The Subsonic test server on a free port with its database in this
  // desktop's folder (`data` names it, for a second server with a library of
  // its own). Resolves with {url, port, child}.
  async startTestServer(extraArgs = [], { data = "testserver" } = {}) {
    if (!testServerBinary) throw new Error("VT_TESTSERVER is not set");
    const args = ["--port", "0", "--data", join(this.root, data), ...extraArgs];
    if (testServerMedia) args.push("--media", testServerMedia);
    const child = this.track(spawn(testServerBinary, args, { stdio: ["ignore", "pipe", "inherit"] }));
    // The first run generates the media, which takes a while.
    const [, port] = await waitForLine(child.stdout, /^listening on 127\.0\.0\.1:(\d+)$/, "the test server", 180000);
    child.stdout.resume();
    return { url: `http://127.0.0.1:${port}`, port: Number(port), child };
  }

  async stop() {
    if (this.driver) {
      await this.driver.quit().catch(() => {});
      this.driver = null;
    }
    for (const child of [...this.children].reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    }
    await sleep(100);
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    // The web view's helper processes (not our children) can still be
    // writing their caches for a moment after the program is gone.
    try {
      rmSync(this.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (e) {
      console.error(`leaving ${this.root} behind: ${e.message}`);
    }
  }
}

// Calls the Subsonic API of the server at `serverUrl` as `user` and resolves
// with the body of its answer; rejects with the body when it is an error.
export async function subsonic(serverUrl, endpoint, params = {}, { user = "admin", password = "admin" } = {}) {
  const query = new URLSearchParams({ u: user, p: password, v: "1.16.1", c: "e2e", f: "json", ...params });
  const reply = await (await fetch(`${serverUrl}/rest/${endpoint}.view?${query}`)).json();
  const body = reply["subsonic-response"];
  if (body?.status !== "ok") throw new Error(`${endpoint}: ${JSON.stringify(reply)}`);
  return body;
}

// Calls window.__VANTORIN__.invoke in the page; resolves with
// {ok, value} or {ok: false, error}.
export async function invokeInPage(driver, command, args) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__VANTORIN__.invoke(command, args).then(
       (value) => done({
         ok: true,
         value: value instanceof ArrayBuffer ? { bytes: value.byteLength } : value,
         // WebDriver does not keep the order of keys; take it here.
         keys: value && typeof value === "object" ? Object.keys(value) : null,
       }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    command,
    args,
  );
}

// Calls a command in the page and resolves with its value; rejects with the
// command's name and error text.
export async function callInPage(driver, command, args) {
  const r = await invokeInPage(driver, command, args);
  if (!r.ok) throw new Error(`${command}: ${r.error}`);
  return r.value;
}

// For the probes: calls a command in the page, then, given `seen`, asks
// `player_status` until it holds (at most 30 s); prints how long the answer
// and the status took, timed from here (a WebDriver round trip included).
// Resolves with the last status, or the command's answer without `seen`.
export async function timedCall(driver, what, command, args, seen) {
  const t0 = performance.now();
  const answer = await callInPage(driver, command, args);
  const answered = `${what}: answered after ${(performance.now() - t0).toFixed(1)} ms`;
  if (!seen) {
    console.log(`${answered}:`, JSON.stringify(answer));
    return answer;
  }
  let st;
  for (;;) {
    st = await callInPage(driver, "player_status", {});
    if (seen(st) || performance.now() - t0 > 30000) break;
  }
  console.log(`${answered}, in the status after ${(performance.now() - t0).toFixed(1)} ms:`, JSON.stringify(st));
  return st;
}

// A screenshot of the page (base64 PNG). Without compositing the view
// presents a new picture only when something on the page changes, and the
// driver waits for one: a speck in the corner changes for a few frames.
export async function takeScreenshot(driver) {
  await driver.executeScript(`
    const speck = document.createElement("div");
    speck.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none";
    document.body.appendChild(speck);
    let n = 0;
    const tick = () => {
      speck.style.background = n % 2 ? "#000" : "#fff";
      if (++n < 60) requestAnimationFrame(tick);
      else speck.remove();
    };
    requestAnimationFrame(tick);`);
  return driver.takeScreenshot();
}

export function saveArtifact(name, base64Png) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, name);
  writeFileSync(path, Buffer.from(base64Png, "base64"));
  return path;
}
