// Web storage writes that cannot throw. Local storage holds only the small
// records the program must keep (login, settings, session, sizes); a full
// quota must never stop the engine call or the state change that follows a
// write, so every write goes through here and reports whether it landed.

/** Writes `value` under `key`; false when the storage refused it. */
export function storeText(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // nothing stored, or storage unavailable: either way the key is gone
  }
}

/** Removes every key that begins with `prefix` and answers how many went. */
export function removeStoredWithPrefix(prefix: string): number {
  const doomed: string[] = [];
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key?.startsWith(prefix)) doomed.push(key);
    }
  } catch {
    return 0;
  }
  doomed.forEach(removeStored);
  return doomed.length;
}
