// The grid's window onto its rows and columns: which of them are in the document for a scroll
// position and a viewport size, where each column starts, and the widths columns begin with.
// Plain arithmetic over pixels, so it can be tested without a browser.
import { valueText, type ColumnType } from "./cells";

/** A run of items [start, end), counted from 0. */
export interface Span {
  start: number;
  end: number;
}

/**
 * The rows to draw: those that meet the viewport [offset, offset + size), with `overscan`
 * more on each side so a small scroll shows rows that are already drawn. Rows are
 * `rowHeight` pixels each, the first at 0.
 */
export function rowSpan(offset: number, size: number, rowHeight: number, count: number, overscan: number): Span {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, offset) / rowHeight);
  const last = Math.ceil((Math.max(0, offset) + Math.max(0, size)) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  return { start, end: Math.max(start, Math.min(count, last + overscan)) };
}

/** Where each column starts, and after the last one the total width: widths.length + 1 numbers. */
export function columnStarts(widths: readonly number[]): number[] {
  const starts = [0];
  for (const width of widths) starts.push(starts[starts.length - 1] + width);
  return starts;
}

/** The last column whose start is at or before `x` (0 when x is before every column). */
function columnAt(starts: readonly number[], x: number): number {
  let low = 0;
  let high = starts.length - 2;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid] <= x) low = mid;
    else high = mid - 1;
  }
  return Math.max(0, low);
}

/** The columns to draw for the viewport [offset, offset + size), `overscan` more on each side. */
export function columnSpan(starts: readonly number[], offset: number, size: number, overscan: number): Span {
  const count = starts.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const from = Math.max(0, offset);
  const to = from + Math.max(0, size);
  const first = columnAt(starts, from);
  // The last column that starts before the viewport's right edge.
  const last = to > starts[first] ? columnAt(starts, Math.max(from, to - 0.001)) : first;
  const start = Math.max(0, first - overscan);
  return { start, end: Math.min(count, last + 1 + overscan) };
}

/**
 * The widths columns are drawn at: each its own, except that when together they are narrower
 * than the viewport the last one takes the rest, so the grid always spans its pane.
 */
export function fillWidths(widths: readonly number[], available: number): number[] {
  const total = widths.reduce((sum, width) => sum + width, 0);
  if (widths.length === 0 || total >= available) return [...widths];
  const filled = [...widths];
  filled[filled.length - 1] += available - total;
  return filled;
}

/**
 * The scroll offset that brings the item [start, start + size) into the viewport
 * [offset, offset + view): unchanged when it is already inside, otherwise the least move.
 */
export function scrollToShow(offset: number, view: number, start: number, size: number): number {
  if (start < offset) return start;
  if (start + size > offset + view) return Math.max(0, Math.min(start, start + size - view));
  return offset;
}

// ---- the widths columns begin with -------------------------------------------------------------

export const MIN_COLUMN_WIDTH = 48;

/** How wide the cells of a look are drawn: pixels per character, padding, and the cap. */
export interface WidthMetrics {
  charWidth: number;
  padding: number;
  /** Room for a title's type chip or icon beside the name. */
  titleExtra: number;
  maxWidth: number;
}

// How many rows are read to guess a column's width: enough to see the usual length, few
// enough that a result of a million rows costs nothing.
const WIDTH_SAMPLE = 50;

const MONOSPACE = new Set<ColumnType>(["number", "datetime", "json"]);

const TYPE_WIDTHS: Partial<Record<ColumnType, number>> = { boolean: 56, uuid: 320, binary: 200 };

/**
 * A column's starting width: room for its title (`titleLength` characters and the type's
 * mark) and for the longest text among its first
 * rows, within [MIN_COLUMN_WIDTH, maxWidth]; booleans, uuids and bytes have a width of
 * their own kind (a uuid is read whole).
 */
export function guessColumnWidth(
  titleLength: number,
  type: ColumnType,
  values: readonly unknown[],
  metrics: WidthMetrics,
): number {
  const titleWidth = titleLength * metrics.charWidth + metrics.padding + metrics.titleExtra;
  const fixed = TYPE_WIDTHS[type];
  if (fixed !== undefined) return Math.max(fixed, Math.min(titleWidth, metrics.maxWidth), MIN_COLUMN_WIDTH);
  let longest = 4; // "NULL"
  const sample = Math.min(values.length, WIDTH_SAMPLE);
  for (let i = 0; i < sample; i++) {
    const text = valueText(values[i]);
    // Long texts are cut in the cell anyway; no need to measure past the cap.
    longest = Math.max(longest, Math.min(text.length, 64));
  }
  // Numbers gain digit grouping; JSON and long texts gain the expand button; dates and times
  // are drawn in the wider monospace letters with a gap between the two.
  const extra = type === "number" ? Math.ceil(longest / 3) : type === "json" || longest > 36 ? 3 : 0;
  const letter = MONOSPACE.has(type) ? metrics.charWidth * 1.15 : metrics.charWidth;
  const valueWidth = (longest + extra) * letter + metrics.padding + (type === "datetime" ? 4 : 0);
  return Math.round(Math.min(metrics.maxWidth, Math.max(MIN_COLUMN_WIDTH, titleWidth, valueWidth)));
}

/** The row-number column's width: enough for the largest number shown. */
export function numberColumnWidth(lastRowNumber: number, metrics: WidthMetrics): number {
  const digits = String(Math.max(1, lastRowNumber)).length;
  return Math.max(40, Math.ceil(digits * metrics.charWidth * 0.85 + metrics.padding * 0.7));
}

// ---- which element draws which row -------------------------------------------------------------

/**
 * How drawn rows map onto a fixed set of `count` row elements: row `index` is drawn by element
 * `slotOf(slots, index)`, and `shown` is the run of rows drawn last.
 */
export interface RowSlots {
  base: number;
  count: number;
  shown: Span;
}

export const slotOf = (slots: RowSlots, index: number): number => (((index - slots.base) % slots.count) + slots.count) % slots.count;

/**
 * The slots for the next run of rows `shown`. A small scroll keeps the mapping, so the rows that
 * stay in view keep their elements and only the few that scroll in take over the ones that
 * scrolled out. A jump that keeps fewer than half of the rows moves the mapping instead, so that
 * the elements stay in the document's order and each just takes new contents: re-ordering them
 * would make the browser rebuild the style and layout of every moved row.
 */
export function nextRowSlots(previous: RowSlots | null, shown: Span, count: number): RowSlots {
  if (previous === null || previous.count !== count) return { base: shown.start, count, shown };
  const kept = Math.max(0, Math.min(previous.shown.end, shown.end) - Math.max(previous.shown.start, shown.start));
  if (2 * kept >= shown.end - shown.start) return { ...previous, shown };
  // The first drawn row takes the element that drew the first row before.
  return { base: shown.start - slotOf(previous, previous.shown.start), count, shown };
}
