import { createSignal, Show } from "solid-js";
import { ndLogin } from "../api/client";
import { normaliseServer, type Login } from "../shell/login";

export function LoginScreen(props: {
  initial?: Partial<Login>;
  /** Why the saved sign-in failed, shown until the next attempt. */
  notice?: string;
  onLoggedIn: (login: Required<Login>) => void;
}) {
  const [server, setServer] = createSignal(props.initial?.server ?? "");
  const [username, setUsername] = createSignal(props.initial?.username ?? "");
  const [password, setPassword] = createSignal(props.initial?.password ?? "");
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | undefined>(props.notice);

  async function submit(e: SubmitEvent) {
    e.preventDefault();
    if (busy()) return;
    setBusy(true);
    setError(undefined);
    const login = { server: normaliseServer(server()), username: username().trim(), password: password() };
    try {
      await ndLogin(login.server, login.username, login.password);
      props.onLoggedIn(login);
    } catch (err) {
      setError(String(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div class="login-wrap">
      <form class="login-card" onSubmit={submit}>
        <h1 class="login-logo">
          <span class="logo-mark logo-mark-lg" aria-hidden="true" />
          Van<span class="accent-text">torin</span>
        </h1>
        <p class="login-sub">Connect to your Navidrome server</p>
        <label>
          Server URL
          <input
            type="url"
            placeholder="https://music.example.com"
            required
            value={server()}
            onInput={(e) => setServer(e.currentTarget.value)}
          />
        </label>
        <label>
          Username
          <input
            type="text"
            autocomplete="username"
            required
            value={username()}
            onInput={(e) => setUsername(e.currentTarget.value)}
          />
        </label>
        <label>
          Password
          <input
            type="password"
            autocomplete="current-password"
            required
            value={password()}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        <button type="submit" class="btn-accent" disabled={busy()}>
          {busy() ? "Connecting…" : "Connect"}
        </button>
        <Show when={error()}>
          <p class="login-error">{error()}</p>
        </Show>
      </form>
    </div>
  );
}
