import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { handleShortcut, isTyping, type ShortcutTarget } from "../src/shell/keyboard";

function target(hasSong = true, position = 10, duration: number | null = 200) {
  return {
    closeOverlays: vi.fn(),
    hasSong: () => hasSong,
    togglePause: vi.fn(),
    position: () => position,
    duration: () => duration ?? undefined,
    seekTo: vi.fn(),
    focusSearch: vi.fn(),
  } satisfies ShortcutTarget;
}

let t: ReturnType<typeof target>;
const listener = (e: KeyboardEvent) => handleShortcut(e, t);

beforeEach(() => {
  document.body.innerHTML = "";
  window.addEventListener("keydown", listener);
});
afterEach(() => window.removeEventListener("keydown", listener));

function press(el: Element, init: KeyboardEventInit) {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  el.dispatchEvent(e);
  return e;
}

function field(html: string): HTMLElement {
  document.body.innerHTML = html;
  return document.body.firstElementChild as HTMLElement;
}

const SPACE = { key: " ", code: "Space" };

describe("typing rule", () => {
  it.each([
    ['<input type="text">', true],
    ['<input type="range">', true],
    ['<input type="search">', true],
    ["<textarea></textarea>", true],
    ["<button>b</button>", false],
    ['<div tabindex="0"></div>', false],
  ])("%s counts as typing: %s", (html, typing) => {
    expect(isTyping(field(html))).toBe(typing);
  });

  it("leaves Space and the arrows to a text field or the volume slider", () => {
    for (const html of ['<input type="text">', '<input type="range">']) {
      t = target();
      const el = field(html);
      for (const init of [SPACE, { key: "ArrowRight" }, { key: "ArrowLeft" }, { key: "f", ctrlKey: true }]) {
        expect(press(el, init).defaultPrevented).toBe(false);
      }
      expect(t.togglePause).not.toHaveBeenCalled();
      expect(t.seekTo).not.toHaveBeenCalled();
      expect(t.focusSearch).not.toHaveBeenCalled();
    }
  });

  it("Escape closes the overlays everywhere and takes the focus from a field", () => {
    t = target();
    const el = field('<input type="text">') as HTMLInputElement;
    el.focus();
    press(el, { key: "Escape" });
    expect(t.closeOverlays).toHaveBeenCalledTimes(1);
    expect(document.activeElement).not.toBe(el);
    press(document.body, { key: "Escape" });
    expect(t.closeOverlays).toHaveBeenCalledTimes(2);
  });
});

describe("playback keys outside fields", () => {
  it("Space toggles pause by its key code and is always kept from scrolling", () => {
    t = target();
    expect(press(document.body, SPACE).defaultPrevented).toBe(true);
    expect(t.togglePause).toHaveBeenCalledTimes(1);
    t = target(false);
    expect(press(document.body, SPACE).defaultPrevented).toBe(true);
    expect(t.togglePause).not.toHaveBeenCalled();
  });

  it.each([
    ["forward", "ArrowRight", 10, 200, 15],
    ["forward clamped before the end", "ArrowRight", 198, 200, 199.5],
    ["forward without a duration", "ArrowRight", 10, null, 0],
    ["back", "ArrowLeft", 10, 200, 5],
    ["back clamped at 0", "ArrowLeft", 3, 200, 0],
  ])("seeks %s", (_n, key, position, duration, expected) => {
    t = target(true, position, duration);
    expect(press(document.body, { key }).defaultPrevented).toBe(true);
    expect(t.seekTo).toHaveBeenCalledWith(expected);
  });

  it("arrows do nothing without a current song", () => {
    t = target(false);
    expect(press(document.body, { key: "ArrowRight" }).defaultPrevented).toBe(false);
    expect(t.seekTo).not.toHaveBeenCalled();
  });

  it.each([
    [{ key: "f", ctrlKey: true }, true],
    [{ key: "F", metaKey: true }, true],
    [{ key: "f" }, false],
  ])("find shortcut %o focuses search: %s", (init, focuses) => {
    t = target();
    expect(press(document.body, init).defaultPrevented).toBe(focuses);
    expect(t.focusSearch).toHaveBeenCalledTimes(focuses ? 1 : 0);
  });
});
