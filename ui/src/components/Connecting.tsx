import type { Login } from "../shell/login";

/** What start-up shows while the saved sign-in is out: a server that does not
 *  answer can take half a minute to fail, and the user may go to the form
 *  meanwhile. */
export function Connecting(props: { login: Login; onUseForm: () => void }) {
  return (
    <div class="boot-connecting" role="status">
      <span class="logo-mark logo-mark-lg" aria-hidden="true" />
      <p class="boot-connecting-text">
        Connecting to <span class="boot-server">{props.login.server}</span> as {props.login.username}…
      </p>
      <button type="button" class="btn-ghost btn-outline" onClick={() => props.onUseForm()}>
        Sign in with the form
      </button>
    </div>
  );
}
