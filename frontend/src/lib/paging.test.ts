import { describe, expect, it } from "vitest";
import { pageButtons, safePage, toggleSort, totalPages } from "./paging";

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
