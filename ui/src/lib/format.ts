/** Minutes and two-digit seconds; no hour field (3600 s is "60:00"). */
export function formatDuration(secs?: number | null): string {
  if (secs === undefined || secs === null || !Number.isFinite(secs)) return "0:00";
  const total = Math.max(0, Math.floor(secs));
  const m = Math.floor(total / 60);
  const s = total % 60;
  return `${m}:${s < 10 ? "0" : ""}${s}`;
}

/** Upper-cases the first character of every word, so "hip-hop" reads
 *  "Hip-Hop" and "r&b" reads "R&B". Letters outside ASCII count as word
 *  characters, so "música" becomes "Música", not "MúSica". */
export function titleCase(text: string): string {
  return text.replace(/(?<![\p{L}\p{M}\p{N}_])[\p{L}\p{N}_]/gu, (c) => c.toUpperCase());
}

/** A new list in random order (Fisher-Yates); the input is left as it was. */
export function shuffled<T>(list: readonly T[]): T[] {
  const out = list.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    const t = out[i];
    out[i] = out[j];
    out[j] = t;
  }
  return out;
}
