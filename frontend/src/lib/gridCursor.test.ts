import { describe, expect, it } from "vitest";
import { clampCursor, clickCursor, cursorRange, moveCursor, rangeToTsv, type GridCursor } from "./gridCursor";

const at = (row: number, col: number): GridCursor => ({ anchor: { row, col }, focus: { row, col } });
const key = (name: string, mods: { shift?: boolean; ctrl?: boolean } = {}) => ({ key: name, shift: !!mods.shift, ctrl: !!mods.ctrl });

describe("moveCursor in a grid of 10 rows x 5 columns, 3 rows a page", () => {
  it.each([
    ["ArrowDown", {}, at(4, 2), [5, 2]],
    ["ArrowUp", {}, at(4, 2), [3, 2]],
    ["ArrowLeft", {}, at(4, 2), [4, 1]],
    ["ArrowRight", {}, at(4, 2), [4, 3]],
    ["ArrowUp", {}, at(0, 2), [0, 2]],
    ["ArrowRight", {}, at(4, 4), [4, 4]],
    ["Home", {}, at(4, 2), [4, 0]],
    ["End", {}, at(4, 2), [4, 4]],
    ["Home", { ctrl: true }, at(4, 2), [0, 0]],
    ["End", { ctrl: true }, at(4, 2), [9, 4]],
    ["PageDown", {}, at(4, 2), [7, 2]],
    ["PageDown", {}, at(8, 2), [9, 2]],
    ["PageUp", {}, at(1, 2), [0, 2]],
    ["ArrowDown", { ctrl: true }, at(4, 2), [9, 2]],
    ["ArrowLeft", { ctrl: true }, at(4, 2), [4, 0]],
  ])("%s %j from %j", (name, mods, from, [row, col]) => {
    expect(moveCursor(from, key(name, mods), 10, 5, 3)).toEqual(at(row, col));
  });

  it("with Shift keeps the anchor and grows the range; without it the range collapses", () => {
    let cursor = moveCursor(at(4, 2), key("ArrowDown", { shift: true }), 10, 5, 3)!;
    cursor = moveCursor(cursor, key("End", { shift: true }), 10, 5, 3)!;
    expect(cursor).toEqual({ anchor: { row: 4, col: 2 }, focus: { row: 5, col: 4 } });
    expect(cursorRange(cursor)).toEqual({ top: 4, bottom: 5, left: 2, right: 4 });
    expect(moveCursor(cursor, key("ArrowLeft"), 10, 5, 3)).toEqual(at(5, 3));
  });

  it("starts at the first cell, and ignores keys it does not handle and empty grids", () => {
    expect(moveCursor(null, key("ArrowDown"), 10, 5, 3)).toEqual(at(0, 0));
    expect(moveCursor(null, key("End", { shift: true }), 10, 5, 3)).toEqual(at(0, 0));
    expect(moveCursor(at(1, 1), key("a"), 10, 5, 3)).toBeNull();
    expect(moveCursor(null, key("ArrowDown"), 0, 5, 3)).toBeNull();
  });
});

describe("clicks and a grid that shrinks", () => {
  it("Shift+click selects from the anchor; a plain click starts over", () => {
    const first = clickCursor(null, { row: 2, col: 1 }, true);
    expect(first).toEqual(at(2, 1));
    const range = clickCursor(first, { row: 0, col: 3 }, true);
    expect(cursorRange(range)).toEqual({ top: 0, bottom: 2, left: 1, right: 3 });
    expect(clickCursor(range, { row: 5, col: 0 }, false)).toEqual(at(5, 0));
  });

  it("keeps the cursor inside the grid's present size, and the same object when it fits", () => {
    const cursor = { anchor: { row: 2, col: 1 }, focus: { row: 40, col: 6 } };
    expect(clampCursor(cursor, 10, 3)).toEqual({ anchor: { row: 2, col: 1 }, focus: { row: 9, col: 2 } });
    expect(clampCursor(cursor, 100, 10)).toBe(cursor);
    expect(clampCursor(cursor, 0, 10)).toBeNull();
  });
});

describe("rangeToTsv", () => {
  const cells = [
    ["a", "tab\there", "NULL"],
    ["two\nlines", '"quoted"', "plain"],
  ];
  it("writes the rows of the range, a tab between cells, quoting what would spill", () => {
    const text = rangeToTsv({ top: 0, bottom: 1, left: 1, right: 2 }, (row, col) => cells[row][col]);
    expect(text).toBe('"tab\there"\tNULL\n"""quoted"""\tplain');
  });
  it("writes a single cell as its text alone", () => {
    expect(rangeToTsv({ top: 1, bottom: 1, left: 0, right: 0 }, (row, col) => cells[row][col])).toBe('"two\nlines"');
  });
});
