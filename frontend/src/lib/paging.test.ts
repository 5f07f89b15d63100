import { describe, expect, it } from "vitest";
import { firstPageButtons, nextSort, pageButtons, pageRange, safePage, sortRows, toggleSort, totalPages } from "./paging";

const shown = (current: number, pages: number) => pageButtons(current, pages).map((index) => index + 1);

describe("page buttons", () => {
  it.each([
    [0, 10, [1, 2, 3, 4, 5, 6, 10]],
    [9, 10, [1, 5, 6, 7, 8, 9, 10]],
    [4, 10, [1, 3, 4, 5, 6, 7, 10]],
    [2, 7, [1, 2, 3, 4, 5, 6, 7]],
    [0, 1, [1]],
    [7, 8, [1, 3, 4, 5, 6, 7, 8]],
  ])("page %i of %i shows %j", (current, pages, buttons) => {
    expect(shown(current, pages)).toEqual(buttons);
  });

  it("counts at least one page and never shows a page past the last", () => {
    expect(totalPages(0, 50)).toBe(1);
    expect(totalPages(45, 25)).toBe(2);
    expect(totalPages(1000, 100)).toBe(10);
    expect(safePage(1, totalPages(45, 100))).toBe(0);
    expect(safePage(3, 10)).toBe(3);
  });
});

describe("toggleSort", () => {
  it("goes ascending, descending, then unsorted; another column starts ascending", () => {
    const asc = toggleSort(null, "price");
    expect(asc).toEqual({ column: "price", dir: "asc" });
    const desc = toggleSort(asc, "price");
    expect(desc).toEqual({ column: "price", dir: "desc" });
    expect(toggleSort(desc, "price")).toBeNull();
    expect(toggleSort(desc, "name")).toEqual({ column: "name", dir: "asc" });
  });
});

describe("paging in the page", () => {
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

describe("pageRange", () => {
  it.each([
    [0, 50, 120, 1, 50],
    [100, 50, 120, 101, 120],
    [0, 25, 0, 1, 0],
  ])("from row %i, %i a page, of %i rows: %i to %i", (start, size, total, from, to) => {
    expect(pageRange(start, size, total)).toEqual({ from, to });
  });
});
