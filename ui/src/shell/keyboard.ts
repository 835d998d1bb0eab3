// Window-wide shortcuts. While the user types in a field (the volume slider
// included) keys belong to that field.

export interface ShortcutTarget {
  closeOverlays(): void;
  hasSong(): boolean;
  togglePause(): void;
  position(): number;
  duration(): number | undefined;
  seekTo(secs: number): void;
  focusSearch(): void;
}

export const SEEK_STEP_SECS = 5;

export function isTyping(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

export function handleShortcut(e: KeyboardEvent, t: ShortcutTarget): void {
  const typing = isTyping(e.target);
  if (e.key === "Escape") {
    t.closeOverlays();
    if (typing) (e.target as HTMLElement).blur();
    return;
  }
  if (typing) return;

  if (e.code === "Space") {
    e.preventDefault();
    if (t.hasSong()) t.togglePause();
    return;
  }
  if (e.key === "ArrowRight" && t.hasSong()) {
    e.preventDefault();
    const end = (t.duration() ?? 0) - 0.5;
    t.seekTo(Math.max(0, Math.min(t.position() + SEEK_STEP_SECS, end)));
    return;
  }
  if (e.key === "ArrowLeft" && t.hasSong()) {
    e.preventDefault();
    t.seekTo(Math.max(0, t.position() - SEEK_STEP_SECS));
    return;
  }
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") {
    e.preventDefault();
    t.focusSearch();
  }
}
