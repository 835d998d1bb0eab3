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

/** Reads the stored login and finds its password. A record written by older
 *  versions still holds the password in the clear: it is moved into the
 *  keyring and the record rewritten without it. */
export async function loadSavedLogin(): Promise<Login | undefined> {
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

  if (typeof rec.password === "string") {
    const password = rec.password;
    try {
      await credentialsSave(server, username, password);
    } catch {
      // keyring unavailable: the password is still used for this sign-in
    }
    storeLogin(server, username);
    return { server, username, password };
  }

  let password: string | null = null;
  try {
    password = await credentialsLoad(server, username);
  } catch {
    password = null;
  }
  return typeof password === "string" ? { server, username, password } : { server, username };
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
