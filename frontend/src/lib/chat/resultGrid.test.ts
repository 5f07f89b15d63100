import { describe, expect, it } from "vitest";
import { columnsOf, firstPageButtons, nextSort, sortRows } from "./resultGrid";

describe("chat result grid", () => {
  it("takes every key of every row in first-seen order", () => {
    expect(columnsOf([{ a: 1 }, { b: 2, a: 3 }, { c: null }])).toEqual(["a", "b", "c"]);
  });

  it("puts the query's own column order first, then keys it does not name", () => {
    expect(columnsOf([{ a: 1, b: 2, z: 3, extra: 4 }], ["z", "b", "a"])).toEqual(["z", "b", "a", "extra"]);
    // An empty result still has its columns.
    expect(columnsOf([], ["z", "a"])).toEqual(["z", "a"]);
  });

  const rows = [{ v: 3 }, { v: null }, { v: 1 }, { v: 3, tag: "second 3" }, {}, { v: 2 }];
  it.each([
    ["asc", [1, 2, 3, 3, null, undefined]],
    ["desc", [3, 3, 2, 1, null, undefined]],
  ] as const)("sorts %s with nulls last and ties in order", (dir, expected) => {
    const sorted = sortRows(rows, { column: "v", dir });
    expect(sorted.map((row) => row.v)).toEqual(expected);
    expect(sorted.findIndex((row) => row.tag) - sorted.findIndex((row) => row.v === 3)).toBe(1);
  });

  it("compares texts by character codes", () => {
    expect(sortRows([{ s: "b" }, { s: "B" }, { s: "a" }], { column: "s", dir: "asc" }).map((r) => r.s)).toEqual(["B", "a", "b"]);
  });

  it("sorts a new column ascending and flips the sorted one, never back to unsorted", () => {
    expect(nextSort(null, "a")).toEqual({ column: "a", dir: "asc" });
    expect(nextSort({ column: "a", dir: "asc" }, "a")).toEqual({ column: "a", dir: "desc" });
    expect(nextSort({ column: "a", dir: "desc" }, "a")).toEqual({ column: "a", dir: "asc" });
    expect(nextSort({ column: "a", dir: "desc" }, "b")).toEqual({ column: "b", dir: "asc" });
  });

  it("offers at most the first five pages", () => {
    expect(firstPageButtons(1)).toEqual([0]);
    expect(firstPageButtons(9)).toEqual([0, 1, 2, 3, 4]);
  });
});
