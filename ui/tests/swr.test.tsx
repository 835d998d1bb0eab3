import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@solidjs/testing-library";
import { createStore, keys, set } from "idb-keyval";
import { clearCopies, COPY_PART_LEN, dropLegacyCopies, dropDeadCopies, readCopy, writeCopy } from "../src/api/copies";
import { AppShell } from "../src/shell/AppShell";
import { copyKey, swrCache } from "../src/api/swr";
import { installFakeBridge, settle } from "./fakeBridge";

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
const copiesStore = () => createStore("vantorin-responses", "copies");

beforeEach(async () => {
  localStorage.clear();
  await clearCopies();
});
afterEach(() => {
  dispose();
  vi.restoreAllMocks();
});

describe("swrCache", () => {
  it("shows the stored copy first, then the fresh result, and stores it", async () => {
    await writeCopy(copyKey("", "playlists:0"), ["old"]);
    const req = deferred<string[]>();
    const request = vi.fn(() => req.promise);
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(() => "playlists:0", request);
    });
    expect(request).toHaveBeenCalledTimes(1);
    await settle();
    expect(data()).toEqual(["old"]);

    req.resolve(["new"]);
    await settle();
    expect(data()).toEqual(["new"]);
    expect(await readCopy(copyKey("", "playlists:0"))).toEqual(["new"]);
  });

  it("never puts the stored copy back over a reply that came first", async () => {
    await writeCopy(copyKey("", "genres"), ["stale"]);
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(() => "genres", () => Promise.resolve(["fresh"]));
    });
    await settle();
    expect(data()).toEqual(["fresh"]);
  });

  it("drops the result of a run that a key change overtook", async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const pending = [first, second];
    const [key, setKey] = createSignal("a");
    await writeCopy(copyKey("", "b"), "stored b");
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(key, () => pending.shift()!.promise);
    });
    await settle();
    expect(data()).toBeUndefined();

    setKey("b");
    await settle();
    expect(data()).toBe("stored b");
    first.resolve("late a");
    await settle();
    expect(data()).toBe("stored b");
    expect(await readCopy(copyKey("", "a"))).toBeUndefined();

    second.resolve("fresh b");
    await settle();
    expect(data()).toBe("fresh b");
  });

  it("asks again on a refresh with the list kept on screen, and lets an edit overrule replies already out", async () => {
    const [version, setVersion] = createSignal(0);
    const replies = [deferred<string[]>(), deferred<string[]>(), deferred<string[]>()];
    let asked = 0;
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(() => "playlist:p", () => replies[asked++].promise, version);
    });
    replies[0].resolve(["a", "b", "c"]);
    await settle();
    expect(data()).toEqual(["a", "b", "c"]);

    setVersion(1);
    expect(asked).toBe(2);
    expect(data()).toEqual(["a", "b", "c"]);
    // made on the server while that request was out
    data.edit((list) => list.filter((x) => x !== "b"));
    expect(data()).toEqual(["a", "c"]);
    replies[1].resolve(["a", "b", "c"]);
    await settle();
    expect(data()).toEqual(["a", "c"]);
    expect(await readCopy(copyKey("", "playlist:p"))).toEqual(["a", "c"]);

    setVersion(2);
    replies[2].resolve(["a", "c", "d"]);
    await settle();
    expect(data()).toEqual(["a", "c", "d"]);
    expect(await readCopy(copyKey("", "playlist:p"))).toEqual(["a", "c", "d"]);
  });

  it("does not keep the previous key's data", async () => {
    const [key, setKey] = createSignal("x");
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(key, () => Promise.resolve(key()));
    });
    await settle();
    expect(data()).toBe("x");
    setKey("y");
    expect(data()).toBeUndefined();
    await settle();
    expect(data()).toBe("y");
  });

  it("keeps the stored copy when the request fails, and stays empty without one", async () => {
    await writeCopy(copyKey("", "genres"), ["kept"]);
    const kept = createRoot((d) => {
      dispose = d;
      return swrCache(() => "genres", () => Promise.reject("network error: down"));
    });
    await settle();
    expect(kept()).toEqual(["kept"]);
    expect(await readCopy(copyKey("", "genres"))).toEqual(["kept"]);

    dispose();
    const none = createRoot((d) => {
      dispose = d;
      return swrCache(() => "none", () => Promise.reject("x"));
    });
    await settle();
    expect(none()).toBeUndefined();
  });

  it("keeps copies out of local storage, so a full quota neither loses them nor is filled by them", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const big = Array.from({ length: 20_000 }, (_, i) => ({ id: `s${i}`, title: "x".repeat(300) }));
    const data = createRoot((d) => {
      dispose = d;
      return swrCache(() => "artists:", () => Promise.resolve(big));
    });
    await settle();
    expect(data()).toBe(big);
    // a list this long is stored a part per task
    await vi.waitFor(async () => expect(((await readCopy<unknown[]>(copyKey("", "artists:"))) ?? []).length).toBe(20_000), {
      timeout: 15_000,
    });
    expect(localStorage.length).toBe(0);
  });
});

describe("copies left in local storage by earlier versions", () => {
  it("are dropped, and nothing else is", () => {
    localStorage.setItem("swr:tracks:", "[]");
    localStorage.setItem("swr:genres", "[]");
    localStorage.setItem("vantorin.session", "{}");
    expect(dropLegacyCopies("swr:")).toBe(2);
    expect(Object.keys(localStorage)).toEqual(["vantorin.session"]);
  });
});

describe("a long list's copy", () => {
  it("is stored in parts no larger than one part each, and read back whole", async () => {
    const sizes: number[] = [];
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(function (this: IDBObjectStore, value, key) {
      if (Array.isArray(value)) sizes.push(value.length);
      return put.call(this, value, key);
    });
    const long = Array.from({ length: 2 * COPY_PART_LEN + 5 }, (_, i) => ({ id: `s${i}` }));
    expect(await writeCopy("swr:tracks:", long)).toBe(true);
    expect(sizes.length).toBeGreaterThan(1);
    expect(Math.max(...sizes)).toBeLessThanOrEqual(COPY_PART_LEN);
    expect(await readCopy("swr:tracks:")).toEqual(long);

    // a later copy replaces it whole, long or short, and leaves none of its parts
    const other = long.slice(7).reverse();
    await writeCopy("swr:tracks:", other);
    expect(await readCopy("swr:tracks:")).toEqual(other);
    await writeCopy("swr:tracks:", [{ id: "only" }]);
    expect(await readCopy("swr:tracks:")).toEqual([{ id: "only" }]);
    expect((await keys(copiesStore())).filter((k) => String(k).startsWith("swr:tracks:"))).toEqual(["swr:tracks:"]);
  });

  it("lands after a shorter copy asked for later, never over it", async () => {
    const long = Array.from({ length: 3 * COPY_PART_LEN }, (_, i) => ({ id: `s${i}` }));
    const writes = [writeCopy("swr:playlist:p", long), writeCopy("swr:playlist:p", [{ id: "s1" }])];
    expect(await Promise.all(writes)).toEqual([true, true]);
    expect(await readCopy("swr:playlist:p")).toEqual([{ id: "s1" }]);
  });
});

describe("parts that no copy refers to", () => {
  const partKeys = async () => (await keys(copiesStore())).map(String).filter((k) => k.includes("\u0000")).sort();
  const long = Array.from({ length: 2 * COPY_PART_LEN + 1 }, (_, i) => ({ id: `s${i}` }));

  /** A live long copy, the parts of a write cut short beside it and of one
   *  whose list is gone, and a copy of its own. */
  async function storeWithOrphans(): Promise<string[]> {
    await writeCopy("swr:tracks:", long);
    const live = await partKeys();
    expect(live).toHaveLength(3);
    await set("swr:tracks:\u0000cut:0", [{ id: "x" }], copiesStore());
    await set("swr:tracks:\u0000cut:1", [{ id: "y" }], copiesStore());
    await set("swr:gone\u0000old:0", [{ id: "z" }], copiesStore());
    await writeCopy("swr:genres", ["g"]);
    return live;
  }

  it("are gone after start-up, and live copies are kept", async () => {
    const live = await storeWithOrphans();
    installFakeBridge({ nd_get_playlists: () => [] });
    render(() => <AppShell />);
    try {
      await vi.waitFor(async () => expect(await partKeys()).toEqual(live));
    } finally {
      cleanup();
    }
    expect(await readCopy("swr:tracks:")).toEqual(long);
    expect(await readCopy("swr:genres")).toEqual(["g"]);
  });

  it("keep the parts of a write still in progress", async () => {
    const live = await storeWithOrphans();
    const writing = writeCopy("swr:artists:", long);
    await vi.waitFor(async () => expect((await partKeys()).some((k) => k.startsWith("swr:artists:"))).toBe(true));
    expect(await dropDeadCopies()).toBe(3);
    expect(await writing).toBe(true);
    expect(await readCopy("swr:artists:")).toEqual(long);
    expect(await readCopy("swr:tracks:")).toEqual(long);
    expect((await partKeys()).filter((k) => !live.includes(k))).toHaveLength(3);
  });

  it("go with the playlist copies of earlier versions, which nothing reads", async () => {
    await writeCopy("swr:acct playlist:p1:3", long);
    await writeCopy("swr:playlist:p2:0", [{ id: "a" }]);
    await writeCopy("swr:acct playlist:p1", [{ id: "kept" }]);
    await writeCopy("swr:playlists", [{ id: "p1" }]);
    expect(await dropDeadCopies()).toBe(5);
    expect(await partKeys()).toEqual([]);
    expect((await keys(copiesStore())).map(String).sort()).toEqual(["swr:acct playlist:p1", "swr:playlists"]);
  });

  it("are not left behind by a swap that fails", async () => {
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(function (this: IDBObjectStore, value, key) {
      if (typeof value === "object" && value !== null && "vantorinCopyParts" in value) {
        throw new DOMException("full", "QuotaExceededError");
      }
      return put.call(this, value, key);
    });
    expect(await writeCopy("swr:tracks:", long)).toBe(false);
    expect(await partKeys()).toEqual([]);
    expect(await readCopy("swr:tracks:")).toBeUndefined();
  });
});

describe("a copy being written", () => {
  it.each([
    ["a short list", ["new"]],
    ["a list stored in parts", Array.from({ length: 2 * COPY_PART_LEN + 1 }, (_, i) => ({ id: `n${i}` }))],
  ])("is what a reader sees while %s is still being written", async (_, fresh) => {
    await writeCopy("swr:playlist:p", ["old"]);
    const writing = writeCopy("swr:playlist:p", fresh);
    expect(await readCopy("swr:playlist:p")).toEqual(fresh);
    expect(await writing).toBe(true);
  });
});
