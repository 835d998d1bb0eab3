import "fake-indexeddb/auto";
import { beforeEach } from "vitest";
import { clearCopies } from "../src/api/copies";
import { forgetPlaylistEdits } from "../src/views/playlistEdits";

// jsdom draws nothing: give canvases a context that accepts every call, so
// components with frame loops can run.
const noop = () => {};
const gradient = { addColorStop: noop };
const context = new Proxy(
  {},
  {
    get: (_t, key) =>
      key === "createLinearGradient" ? () => gradient : key === "canvas" ? undefined : noop,
    set: () => true,
  },
);
HTMLCanvasElement.prototype.getContext = function () {
  return context as unknown as CanvasRenderingContext2D;
} as unknown as typeof HTMLCanvasElement.prototype.getContext;

// Stored reply copies live in IndexedDB, and the lines of playlist edits in
// the page, both outliving a test: every test starts without any.
beforeEach(() => {
  forgetPlaylistEdits();
  return clearCopies();
});

// jsdom has no pointer events: a mouse event with a pointer id stands in,
// so handlers see the button and position they are given.
if (typeof window.PointerEvent === "undefined") {
  class PointerEventStandIn extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  window.PointerEvent = PointerEventStandIn as unknown as typeof PointerEvent;
}
