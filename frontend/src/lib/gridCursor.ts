// The grid's cursor: the focused cell, the cell a range was started from, and how keys move
// them. Positions count rows and columns of the grid's own rows from 0.
import { tsvField } from "./cells";

export interface CellPos {
  row: number;
  col: number;
}

/** The focused cell and the other corner of the selected range (the same cell when none). */
export interface GridCursor {
  anchor: CellPos;
  focus: CellPos;
}

/** A pressed key as the grid reads it; `ctrl` is Ctrl, or Cmd on a Mac. */
export interface GridKey {
  key: string;
  shift: boolean;
  ctrl: boolean;
}

export interface CellRange {
  top: number;
  left: number;
  bottom: number;
  right: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The cursor kept within a grid of `rows` x `cols` (null when the grid has no cells). */
export function clampCursor(cursor: GridCursor | null, rows: number, cols: number): GridCursor | null {
  if (cursor === null || rows <= 0 || cols <= 0) return null;
  const fit = (pos: CellPos) => ({ row: clamp(pos.row, 0, rows - 1), col: clamp(pos.col, 0, cols - 1) });
  const anchor = fit(cursor.anchor);
  const focus = fit(cursor.focus);
  if (
    anchor.row === cursor.anchor.row &&
    anchor.col === cursor.anchor.col &&
    focus.row === cursor.focus.row &&
    focus.col === cursor.focus.col
  ) {
    return cursor;
  }
  return { anchor, focus };
}

/** Where a navigation key takes the focus from `from`, or null for a key that does not move it. */
function target(from: CellPos, key: GridKey, rows: number, cols: number, pageRows: number): CellPos | null {
  const page = Math.max(1, pageRows);
  switch (key.key) {
    case "ArrowUp":
      return { row: key.ctrl ? 0 : from.row - 1, col: from.col };
    case "ArrowDown":
      return { row: key.ctrl ? rows - 1 : from.row + 1, col: from.col };
    case "ArrowLeft":
      return { row: from.row, col: key.ctrl ? 0 : from.col - 1 };
    case "ArrowRight":
      return { row: from.row, col: key.ctrl ? cols - 1 : from.col + 1 };
    case "Home":
      return key.ctrl ? { row: 0, col: 0 } : { row: from.row, col: 0 };
    case "End":
      return key.ctrl ? { row: rows - 1, col: cols - 1 } : { row: from.row, col: cols - 1 };
    case "PageUp":
      return { row: from.row - page, col: from.col };
    case "PageDown":
      return { row: from.row + page, col: from.col };
    default:
      return null;
  }
}

/**
 * The cursor after a navigation key: the focus moves (arrows by one cell, Home/End to the
 * row's ends, Ctrl+Home/End to the grid's corners, Page Up/Down by `pageRows`, Ctrl+arrow to
 * the edge), never past the grid's edges; with Shift the anchor stays and the range grows,
 * without it the range collapses onto the focus. A grid without a cursor starts at its first
 * cell. Null for a key the grid does not handle.
 */
export function moveCursor(cursor: GridCursor | null, key: GridKey, rows: number, cols: number, pageRows: number): GridCursor | null {
  if (rows <= 0 || cols <= 0) return null;
  const origin = { row: 0, col: 0 };
  const from = cursor?.focus ?? origin;
  const to = target(from, key, rows, cols, pageRows);
  if (to === null) return null;
  const focus = cursor === null ? origin : { row: clamp(to.row, 0, rows - 1), col: clamp(to.col, 0, cols - 1) };
  return { anchor: key.shift && cursor !== null ? cursor.anchor : focus, focus };
}

/** The cursor after a click on a cell; Shift+click keeps the anchor and selects up to the cell. */
export function clickCursor(cursor: GridCursor | null, cell: CellPos, shift: boolean): GridCursor {
  return { anchor: shift && cursor !== null ? cursor.anchor : cell, focus: cell };
}

/** The rectangle between the anchor and the focus, both included. */
export function cursorRange(cursor: GridCursor): CellRange {
  const { anchor, focus } = cursor;
  return {
    top: Math.min(anchor.row, focus.row),
    bottom: Math.max(anchor.row, focus.row),
    left: Math.min(anchor.col, focus.col),
    right: Math.max(anchor.col, focus.col),
  };
}

export const inRange = (range: CellRange, row: number, col: number) =>
  row >= range.top && row <= range.bottom && col >= range.left && col <= range.right;

/**
 * The range as tab-separated text, one line per row and no header (as a spreadsheet copies
 * cells); each cell by `cellText`, quoted when it holds a tab, a line break or a quote.
 */
export function rangeToTsv(range: CellRange, cellText: (row: number, col: number) => string): string {
  const lines: string[] = [];
  for (let row = range.top; row <= range.bottom; row++) {
    const fields: string[] = [];
    for (let col = range.left; col <= range.right; col++) fields.push(tsvField(cellText(row, col)));
    lines.push(fields.join("\t"));
  }
  return lines.join("\n");
}
