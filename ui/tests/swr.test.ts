import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { swrCache } from "../src/api/swr";
import { flush } from "./fakeBridge";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let dispose: () => void = () => {};

beforeEach(() => localStorage.clear());
afterEach(() => {
  dispose();
  vi.restoreAllMocks();
});

describe("swrCache", () => {
  it("shows the stored copy at once, then the fresh result, and stores it", async () => {
    localStorage.setItem("swr:playlists:0", JSON.stringify(["old"]));
    const req = deferred<string[]>();
    const request = vi.fn(() => req.promise);
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(() => "playlists:0", request);
    });
    expect(data()).toEqual(["old"]);
    expect(request).toHaveBeenCalledTimes(1);

    req.resolve(["new"]);
    await flush();
    expect(data()).toEqual(["new"]);
    expect(localStorage.getItem("swr:playlists:0")).toBe(JSON.stringify(["new"]));
  });

  it("drops the result of a run that a key change overtook", async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const pending = [first, second];
    const [key, setKey] = createSignal("a");
    localStorage.setItem("swr:b", JSON.stringify("stored b"));
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(key, () => pending.shift()!.promise);
    });
    expect(data()).toBeUndefined();

    setKey("b");
    expect(data()).toBe("stored b");
    first.resolve("late a");
    await flush();
    expect(data()).toBe("stored b");
    expect(localStorage.getItem("swr:a")).toBeNull();

    second.resolve("fresh b");
    await flush();
    expect(data()).toBe("fresh b");
  });

  it("does not keep the previous key's data", async () => {
    const [key, setKey] = createSignal("x");
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(key, () => Promise.resolve(key()));
    });
    await flush();
    expect(data()).toBe("x");
    setKey("y");
    expect(data()).toBeUndefined();
    await flush();
    expect(data()).toBe("y");
  });

  it("removes the entry when storing the result fails, and still shows it", async () => {
    localStorage.setItem("swr:genres", JSON.stringify(["old"]));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(() => "genres", () => Promise.resolve(["fresh"]));
    });
    await flush();
    expect(data()).toEqual(["fresh"]);
    expect(localStorage.getItem("swr:genres")).toBeNull();
  });

  it("keeps the stored copy when the request fails", async () => {
    localStorage.setItem("swr:genres", JSON.stringify(["kept"]));
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(() => "genres", () => Promise.reject("network error: down"));
    });
    await flush();
    expect(data()).toEqual(["kept"]);
    expect(localStorage.getItem("swr:genres")).toBe(JSON.stringify(["kept"]));
  });

  it("stays empty on failure without a copy, and ignores a copy that does not parse", async () => {
    localStorage.setItem("swr:bad", "{not json");
    const req = deferred<number>();
    const bad = createRoot((d) => {
      dispose = d;
      return swrCache(() => "bad", () => req.promise);
    });
    expect(bad()).toBeUndefined();
    req.resolve(7);
    await flush();
    expect(bad()).toBe(7);
    expect(localStorage.getItem("swr:bad")).toBe("7");

    dispose();
    const none = createRoot((d) => {
      dispose = d;
      return swrCache(() => "none", () => Promise.reject("x"));
    });
    await flush();
    expect(none()).toBeUndefined();
  });
});
