// The fake engine keeps the native contract for upcoming lists and
// `playAdvanced`, so that the driver's tests see what the program would do.
import { beforeEach, describe, expect, it } from "vitest";
import * as api from "../src/api/client";
import { installEngine, installFakeBridge, type Engine } from "./fakeBridge";

let engine: Engine;

beforeEach(() => {
  engine = installEngine(installFakeBridge());
});

/** Plays a (play 1) with [b, c] lined up, then sends play 2 of x, held. */
async function playAThenHoldX() {
  expect(await api.playerPlay("a")).toBe(1);
  await api.playerSetUpcoming(["b", "c"], false, 1);
  engine.open = "hold";
  expect(await api.playerPlay("x")).toBe(2);
}

describe("the fake engine's upcoming lists", () => {
  it("keeps a list for a play still opening aside and lines it up once the play is taken", async () => {
    await playAThenHoldX();
    await api.playerSetUpcoming(["y", "z"], false, 2);
    expect(engine.upcoming()).toEqual(["b", "c"]);
    engine.advance();
    expect(engine.playing).toBe("b");
    engine.take();
    expect(engine.upcoming()).toEqual(["y", "z"]);
    engine.advance();
    expect(engine.playing).toBe("y");
    expect(await api.playerStatus()).toMatchObject({ playId: 2, playAdvanced: 1, advanced: 2 });
  });

  it("drops it when the play fails, the list before staying in force", async () => {
    await playAThenHoldX();
    await api.playerSetUpcoming(["y"], false, 2);
    engine.fail();
    expect(engine.upcoming()).toEqual(["b", "c"]);
    engine.advance();
    expect(engine.playing).toBe("b");
    expect(await api.playerStatus()).toMatchObject({ playId: 1, playAdvanced: 1, failedPlayId: 2 });
  });

  it("lines up nothing behind a play taken without a list, and counts its hand-overs from 0", async () => {
    await playAThenHoldX();
    engine.advance();
    engine.take();
    expect(engine.upcoming()).toEqual([]);
    expect(await api.playerStatus()).toMatchObject({ playId: 2, playAdvanced: 0, advanced: 1 });
  });

  it("counts a list from the hand-overs it was made after, and one for whatever plays from all of them", async () => {
    await api.playerPlay("a");
    await api.playerSetUpcoming(["b", "c", "d"], false, 1);
    engine.advance();
    await api.playerSetUpcoming(["b", "c", "d"], false, 1, 0);
    expect(engine.upcoming()).toEqual(["c", "d"]);
    await api.playerSetUpcoming(["p", "q"], false);
    engine.open = "take";
    await api.playerPlay("x");
    expect(engine.upcoming()).toEqual(["p", "q"]);
    engine.advance();
    expect(engine.upcoming()).toEqual(["q"]);
  });
});
