import { describe, expect, it } from "vitest";
import { NO_SELECTION, pickRow, type RowPick, type RowSelection } from "./rowSelection";

/** Picks in turn from nothing selected: [row, pick] or [row, pick, keyboard anchor]. */
const after = (...picks: Array<[number, RowPick] | [number, RowPick, number]>): RowSelection =>
  picks.reduce<RowSelection>((selection, [row, pick, anchor]) => pickRow(selection, row, pick, anchor), NO_SELECTION);

describe("row selection", () => {
  it.each<[string, RowSelection, readonly number[], number | null]>([
    ["a click selects one row", after([4, "only"]), [4], 4],
    ["a click on another row moves the selection", after([4, "only"], [7, "only"]), [7], 7],
    ["a click on the one selected row selects none", after([4, "only"], [4, "only"]), [], null],
    ["Shift extends a range from the row clicked, either way", after([4, "only"], [2, "extend"]), [2, 3, 4], 4],
    ["a second Shift range replaces the first from the same anchor", after([4, "only"], [2, "extend"], [6, "extend"]), [4, 5, 6], 4],
    ["Shift without any anchor selects the one row", after([5, "extend"]), [5], 5],
    ["Ctrl adds rows and keeps them ascending", after([6, "only"], [2, "toggle"], [4, "toggle"]), [2, 4, 6], 4],
    ["Ctrl takes a selected row away", after([6, "only"], [2, "toggle"], [6, "toggle"]), [2], 6],
    ["Shift after Ctrl ranges from the row toggled", after([1, "only"], [5, "toggle"], [7, "extend"]), [5, 6, 7], 5],
    ["a click after several rows selects just that row", after([1, "only"], [3, "extend"], [2, "only"]), [2], 2],
    ["the keyboard's own anchor starts its range", after([1, "only"], [9, "extend", 8]), [8, 9], 8],
  ])("%s", (_what, selection, rows, anchor) => {
    expect(selection.rows).toEqual(rows);
    expect(selection.anchor).toBe(anchor);
  });
});
