import { describe, expect, it } from "vitest";
import { columnSpan, columnStarts, fillWidths, guessColumnWidth, nextRowSlots, numberColumnWidth, rowSpan, scrollToShow, slotOf } from "./gridWindow";

describe("rowSpan", () => {
  // Rows of 20 px, 2 rows of overscan.
  it.each([
    ["the top", 0, 100, 1000, { start: 0, end: 7 }],
    ["a row cut by the top edge", 30, 100, 1000, { start: 0, end: 9 }],
    ["the middle", 2000, 100, 1000, { start: 98, end: 107 }],
    ["the bottom, never past the last row", 19_950, 100, 1000, { start: 995, end: 1000 }],
    ["a position past the end (rows went away)", 50_000, 100, 10, { start: 10, end: 10 }],
    ["a negative position (elastic scroll)", -40, 100, 1000, { start: 0, end: 7 }],
    ["no rows", 0, 100, 0, { start: 0, end: 0 }],
    ["a viewport with no height", 200, 0, 1000, { start: 8, end: 12 }],
  ])("%s", (_name, offset, size, count, span) => {
    expect(rowSpan(offset, size, 20, count, 2)).toEqual(span);
  });
});

describe("columnSpan", () => {
  const starts = columnStarts([100, 50, 200, 80, 120]); // 0 100 150 350 430 550
  it("keeps each column's start and the total", () => {
    expect(starts).toEqual([0, 100, 150, 350, 430, 550]);
  });
  it.each([
    ["the left edge", 0, 120, 0, { start: 0, end: 2 }],
    ["a viewport ending exactly where a column starts", 0, 100, 0, { start: 0, end: 1 }],
    ["inside one wide column", 160, 100, 0, { start: 2, end: 3 }],
    ["the right edge", 500, 200, 0, { start: 4, end: 5 }],
    ["with overscan, clamped at both ends", 160, 100, 1, { start: 1, end: 4 }],
    ["wider than every column", 0, 2000, 1, { start: 0, end: 5 }],
  ])("%s", (_name, offset, size, overscan, span) => {
    expect(columnSpan(starts, offset, size, overscan)).toEqual(span);
  });
  it("gives nothing for a grid without columns", () => {
    expect(columnSpan(columnStarts([]), 0, 500, 1)).toEqual({ start: 0, end: 0 });
  });
});

describe("fillWidths", () => {
  it.each([
    ["the last column takes the room left", [100, 50], 300, [100, 200]],
    ["columns wider than the viewport stay as they are", [200, 200], 300, [200, 200]],
    ["no columns", [], 300, []],
  ])("%s", (_name, widths, available, filled) => {
    expect(fillWidths(widths, available)).toEqual(filled);
  });
});

describe("scrollToShow", () => {
  // A viewport of 100 px at offset 200.
  it.each([
    ["already inside: unchanged", 220, 20, 200],
    ["above: its start comes to the top", 150, 20, 150],
    ["below: its end comes to the bottom", 300, 20, 220],
    ["larger than the viewport: its start shows", 400, 300, 400],
  ])("%s", (_name, start, size, offset) => {
    expect(scrollToShow(200, 100, start, size)).toBe(offset);
  });
});

describe("first widths", () => {
  const metrics = { charWidth: 7, padding: 20, titleExtra: 10, maxWidth: 240 };
  it.each([
    ["the title when the values are short", "a_long_column_name", "text", ["x", "y"], 18 * 7 + 30],
    ["the longest of the first values", "n", "text", ["short", "a value of twenty ch"], 20 * 7 + 20],
    ["never past the cap", "note", "text", ["x".repeat(500)], 240],
    ["a uuid whole, whatever its title", "id", "uuid", ["0"], 320],
    ["room for digit grouping, in monospace letters", "n", "number", [1234567890], Math.round((10 + 4) * 7 * 1.15 + 20)],
  ] as const)("%s", (_name, title, type, values, width) => {
    expect(guessColumnWidth(title.length, type, values, metrics)).toBe(width);
  });
  it("never gives less than the minimum", () => {
    expect(guessColumnWidth(1, "text", ["x"], { charWidth: 2, padding: 4, titleExtra: 0, maxWidth: 240 })).toBe(48);
  });
  it("reads only the first rows of a long result", () => {
    const values = [...Array.from({ length: 50 }, () => "ab"), "x".repeat(200)];
    expect(guessColumnWidth(1, "text", values, metrics)).toBe(48);
  });
  it("makes room in the number column for the largest row number", () => {
    expect(numberColumnWidth(99, metrics)).toBe(40);
    expect(numberColumnWidth(100_000, metrics)).toBeGreaterThan(numberColumnWidth(99, metrics));
  });
});

describe("row elements while scrolling", () => {
  // The element keys of the drawn rows, in the order the rows are drawn.
  const keys = (slots: ReturnType<typeof nextRowSlots>) =>
    Array.from({ length: slots.shown.end - slots.shown.start }, (_, i) => slotOf(slots, slots.shown.start + i));

  it("keeps each row's element on a small scroll, the row that scrolls in taking the one that left", () => {
    const before = nextRowSlots(null, { start: 0, end: 10 }, 12);
    const after = nextRowSlots(before, { start: 2, end: 12 }, 12);
    for (let row = 2; row < 10; row++) expect(slotOf(after, row)).toBe(slotOf(before, row));
    expect(new Set(keys(after)).size).toBe(10);
  });

  it.each([
    ["a page down", { start: 40, end: 50 }],
    ["a jump far away", { start: 5000, end: 5010 }],
    ["a page up", { start: 20, end: 30 }],
    ["a jump to the top", { start: 0, end: 10 }],
  ])("on %s the elements stay in the document's order and only change contents", (_name, next) => {
    const before = nextRowSlots(nextRowSlots(null, { start: 27, end: 37 }, 12), { start: 30, end: 40 }, 12);
    const after = nextRowSlots(before, next, 12);
    expect(keys(after)).toEqual(keys(before));
  });

  it("starts over when the number of elements changes", () => {
    const before = nextRowSlots(null, { start: 7, end: 17 }, 12);
    expect(keys(nextRowSlots(before, { start: 7, end: 22 }, 16))).toEqual(Array.from({ length: 15 }, (_, i) => i));
  });
});
