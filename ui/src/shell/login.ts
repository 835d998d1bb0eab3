// The saved sign-in: server and user name in web storage, the password in the
// system keyring.

import { credentialsLoad, credentialsSave } from "../api/client";
import { removeStored, storeText } from "../lib/storage";

export const LOGIN_KEY = "vantorin.login";

export interface Login {
  server: string;
  username: string;
  password?: string;
}

/** The stored login record as written, password and all, or undefined when
 *  there is none or it cannot be read. */
export function readStoredLogin(): Login | undefined {
  let rec: Record<string, unknown>;
  try {
    const text = localStorage.getItem(LOGIN_KEY);
    if (text === null) return undefined;
    rec = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!rec || typeof rec.server !== "string" || typeof rec.username !== "string") return undefined;
  const { server, username } = rec;
  return typeof rec.password === "string" ? { server, username, password: rec.password } : { server, username };
}

/** Finds the password of a stored login. A record written by older versions
 *  still holds the password in the clear: it is moved into the keyring and
 *  the record rewritten without it. Answers the login with its password, or
 *  without one together with why there is none. */
export async function findPassword(stored: Login): Promise<{ login: Login; missing?: string }> {
  const { server, username } = stored;
  if (stored.password !== undefined) {
    try {
      await credentialsSave(server, username, stored.password);
    } catch {
      // keyring unavailable: the password is still used for this sign-in
    }
    storeLogin(server, username);
    return { login: stored };
  }

  try {
    const password = await credentialsLoad(server, username);
    if (typeof password === "string") return { login: { server, username, password } };
    return { login: { server, username }, missing: `No password is saved for ${username} on ${server}.` };
  } catch (err) {
    return { login: { server, username }, missing: `The saved password could not be read: ${String(err)}` };
  }
}

/** The one line the sign-in form shows after the saved sign-in failed. */
export function signInFailure(server: string, err: unknown): string {
  const text = String(err);
  const network = "network error: ";
  return text.startsWith(network) ? `Could not reach ${server}: ${text.slice(network.length)}` : text;
}

/** Whether two logins are the same account on the same server. */
export function sameAccount(a: Login | undefined, b: Login | undefined): boolean {
  return a !== undefined && b !== undefined && a.server === b.server && a.username === b.username;
}

/** A refused write (storage full) leaves the login for this run only. */
export function storeLogin(server: string, username: string): void {
  storeText(LOGIN_KEY, JSON.stringify({ server, username }));
}

export function forgetLogin(): void {
  removeStored(LOGIN_KEY);
}

/** The address as the server client wants it: no surrounding white space and
 *  no trailing slashes. */
export function normaliseServer(text: string): string {
  return text.trim().replace(/\/+$/, "");
}
