import { describe, expect, it } from "vitest";
import { formatDuration, shuffled, titleCase } from "../src/lib/format";

describe("formatDuration", () => {
  it.each([
    [undefined, "0:00"],
    [null, "0:00"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
    [-5, "0:00"],
    [0, "0:00"],
    [9, "0:09"],
    [187.9, "3:07"],
    [600, "10:00"],
    [3600, "60:00"],
  ])("%s gives %s", (secs, text) => {
    expect(formatDuration(secs)).toBe(text);
  });
});

describe("titleCase", () => {
  it.each([
    ["hip-hop", "Hip-Hop"],
    ["r&b", "R&B"],
    ["drum and bass", "Drum And Bass"],
    ["80s pop", "80s Pop"],
    ["ALREADY Up", "ALREADY Up"],
    ["música latina", "Música Latina"],
    ["électro ünd ölé", "Électro Ünd Ölé"],
    ["", ""],
  ])("%s becomes %s", (input, output) => {
    expect(titleCase(input)).toBe(output);
  });
});

describe("shuffled", () => {
  it("returns a new list with the same members and leaves the input alone", () => {
    const input = Array.from({ length: 50 }, (_, i) => i);
    const copy = input.slice();
    const out = shuffled(input);
    expect(out).not.toBe(input);
    expect(input).toEqual(copy);
    expect(out.slice().sort((a, b) => a - b)).toEqual(copy);
  });

  it("copies empty and one-member lists", () => {
    const empty: number[] = [];
    const one = ["a"];
    expect(shuffled(empty)).toEqual([]);
    expect(shuffled(empty)).not.toBe(empty);
    expect(shuffled(one)).toEqual(["a"]);
    expect(shuffled(one)).not.toBe(one);
  });
});
