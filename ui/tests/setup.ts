import "fake-indexeddb/auto";
import { beforeEach } from "vitest";
import { clearCopies } from "../src/api/copies";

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

// Stored reply copies live in IndexedDB, which outlives a test: every test
// starts without any.
beforeEach(() => clearCopies());
