// The table viewer's selected rows, as desktop clients select them: a click selects one row
// (or, on the one selected row, selects none), Shift extends a range from the row last
// picked, Ctrl (Cmd on a Mac) adds or takes away one row. Rows are named by their absolute
// number, as the grid numbers them.

export interface RowSelection {
  /** The selected row numbers, ascending. */
  rows: readonly number[];
  /** Where a Shift range starts: the row last clicked or toggled; null before any. */
  anchor: number | null;
}

/** How a row was picked: a plain click, Shift (a range), or Ctrl/Cmd (one row in or out). */
export type RowPick = "only" | "extend" | "toggle";

export const NO_SELECTION: RowSelection = { rows: [], anchor: null };

const range = (from: number, to: number) => {
  const [low, high] = from <= to ? [from, to] : [to, from];
  return Array.from({ length: high - low + 1 }, (_, index) => low + index);
};

/**
 * The selection after a row is picked. A range runs from `anchor` when given (the keyboard's
 * own starting row), else from the selection's anchor, and replaces what was selected; a range
 * without any anchor selects the one row.
 */
export function pickRow(selection: RowSelection, row: number, pick: RowPick, anchor?: number): RowSelection {
  if (pick === "toggle") {
    const rows = selection.rows.includes(row)
      ? selection.rows.filter((selected) => selected !== row)
      : [...selection.rows, row].sort((a, b) => a - b);
    return { rows, anchor: row };
  }
  const from = anchor ?? selection.anchor;
  if (pick === "extend") return from === null ? { rows: [row], anchor: row } : { rows: range(from, row), anchor: from };
  // A plain click on the one selected row takes the selection away, as it always has.
  if (selection.rows.length === 1 && selection.rows[0] === row) return NO_SELECTION;
  return { rows: [row], anchor: row };
}
