// The table viewer's pending changes: edited cells, new rows and rows marked for deletion,
// kept on the page until the user applies or discards them. Pure functions over a plain
// state, so the rules can be tested without a browser; the backend turns the changes into
// the statements that run.

import type { ColumnMeta, RowChange } from "./bridge";
import { binaryEncoding, declaredColumnType, uuidText, type Row } from "./cells";

/** What a cell was set to: a value (null for NULL), or the column's default. */
export type CellEdit = { value: unknown } | { default: true };

export interface EditedRow {
  key: Record<string, unknown>;
  /** The row as it was read, for the optimistic check and for undoing an edit. */
  original: Row;
  cells: Record<string, CellEdit>;
}

export interface NewRow {
  id: number;
  cells: Record<string, CellEdit>;
}

export interface PendingEdits {
  edited: Record<string, EditedRow>;
  deleted: Record<string, { key: Record<string, unknown>; original: Row }>;
  added: NewRow[];
  nextId: number;
}

export const NO_EDITS: PendingEdits = { edited: {}, deleted: {}, added: [], nextId: 1 };

/**
 * A SQLite rowid table without a primary key: its rows are addressed by their rowid, read
 * beside the rows under `name` (a name no column of the table has).
 */
export interface RowIds {
  name: string;
  ids: readonly (number | null)[];
}

/** The columns that address a row: the rowid's name where the table has one, else the primary key. */
export function keyColumnsOf(columns: readonly ColumnMeta[], rowIds: RowIds | null = null): string[] {
  if (rowIds) return [rowIds.name];
  return columns.filter((column) => column.isPrimaryKey).map((column) => column.name);
}

/** The page's rows with each one's rowid beside its values, so that the rowid can be its key. */
export function withRowIds(rows: readonly Row[], rowIds: RowIds | null): readonly Row[] {
  if (!rowIds) return rows;
  return rows.map((row, index) => ({ ...row, [rowIds.name]: rowIds.ids[index] ?? null }));
}

/** Which row of the grid a pending change belongs to. */
export type RowRef = { kind: "existing"; id: string } | { kind: "new"; id: number };

export const refId = (ref: RowRef) => (ref.kind === "new" ? `new:${ref.id}` : `row:${ref.id}`);

export const isDefault = (edit: CellEdit): edit is { default: true } => "default" in edit;

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/**
 * The row's primary key by column, or null when it cannot address the row safely: a key
 * column is NULL, or holds an integer too large for the page to have read exactly.
 */
export function rowKey(row: Row, keyColumns: readonly string[]): Record<string, unknown> | null {
  if (keyColumns.length === 0) return null;
  const key: Record<string, unknown> = {};
  for (const column of keyColumns) {
    const value = row[column];
    if (value === null || value === undefined) return null;
    if (typeof value === "number" && Number.isInteger(value) && !Number.isSafeInteger(value)) return null;
    key[column] = value;
  }
  return key;
}

const keyId = (key: Record<string, unknown>) => JSON.stringify(key);

export function existingRef(row: Row, keyColumns: readonly string[]): RowRef | null {
  const key = rowKey(row, keyColumns);
  return key ? { kind: "existing", id: keyId(key) } : null;
}

/** Sets one cell of a read row or of a new row. Setting a read cell back to what it was drops its edit. */
export function editCell(state: PendingEdits, ref: RowRef, row: Row, keyColumns: readonly string[], column: string, edit: CellEdit): PendingEdits {
  if (ref.kind === "new") {
    return {
      ...state,
      added: state.added.map((added) => (added.id === ref.id ? { ...added, cells: { ...added.cells, [column]: edit } } : added)),
    };
  }
  const current = state.edited[ref.id];
  const original = current?.original ?? row;
  const key = current?.key ?? rowKey(row, keyColumns);
  if (!key) return state;
  const cells = { ...current?.cells };
  if (!isDefault(edit) && sameValue(edit.value, original[column])) delete cells[column];
  else cells[column] = edit;
  const edited = { ...state.edited };
  if (Object.keys(cells).length === 0) delete edited[ref.id];
  else edited[ref.id] = { key, original, cells };
  return { ...state, edited };
}

/** Marks a read row for deletion, or takes the mark off again; a new row is simply dropped. */
export function toggleDelete(state: PendingEdits, ref: RowRef, row: Row, keyColumns: readonly string[]): PendingEdits {
  if (ref.kind === "new") return { ...state, added: state.added.filter((added) => added.id !== ref.id) };
  const deleted = { ...state.deleted };
  if (deleted[ref.id]) {
    delete deleted[ref.id];
  } else {
    const key = rowKey(state.edited[ref.id]?.original ?? row, keyColumns);
    if (!key) return state;
    deleted[ref.id] = { key, original: state.edited[ref.id]?.original ?? row };
  }
  return { ...state, deleted };
}

/**
 * "Delete" on the selected rows: every read row among them is marked for deletion and every
 * new one dropped; when all of them are marked already, the marks come off instead.
 */
export function toggleDeleteRows(state: PendingEdits, entries: readonly ShownRow[], keyColumns: readonly string[]): PendingEdits {
  const unmark = allMarkedDeleted(state, entries);
  let next = state;
  for (const { ref, row } of entries) {
    if (!ref) continue;
    const marked = ref.kind === "existing" && next.deleted[ref.id] !== undefined;
    if (marked === unmark) next = toggleDelete(next, ref, row, keyColumns);
  }
  return next;
}

/** Whether the rows are all read rows already marked for deletion (and there is one at least). */
export function allMarkedDeleted(state: PendingEdits, entries: readonly ShownRow[]): boolean {
  const addressed = entries.filter((entry) => entry.ref !== null);
  return addressed.length > 0 && addressed.every(({ ref }) => ref?.kind === "existing" && state.deleted[ref.id] !== undefined);
}

export function addRow(state: PendingEdits, cells: Record<string, CellEdit> = {}): PendingEdits {
  return { ...state, added: [{ id: state.nextId, cells }, ...state.added], nextId: state.nextId + 1 };
}

/**
 * A new row holding the row's values, all but its key (which the new row must get anew) and
 * its binary columns (whose bytes the page never holds exactly; they take their default).
 */
export function duplicateRow(state: PendingEdits, row: Row, columns: readonly ColumnMeta[]): PendingEdits {
  const cells: Record<string, CellEdit> = {};
  for (const column of columns) {
    if (column.isPrimaryKey || binaryEncoding(column.type) !== null) continue;
    cells[column.name] = { value: row[column.name] ?? null };
  }
  return addRow(state, cells);
}

/** One per row that will get a statement. */
export function pendingCount(state: PendingEdits): number {
  return Object.keys(state.edited).filter((id) => !state.deleted[id]).length + Object.keys(state.deleted).length + state.added.length;
}

/** A value as the backend takes it: a PostgreSQL uuid's 16 bytes become its text. */
function wireValue(value: unknown, column: ColumnMeta | undefined): unknown {
  if (column && declaredColumnType(column.type) === "uuid") return value === null || value === undefined ? null : uuidText(value);
  return value ?? null;
}

function splitCells(cells: Record<string, CellEdit>, byName: Map<string, ColumnMeta>) {
  const values: Record<string, unknown> = {};
  const defaults: string[] = [];
  for (const [column, edit] of Object.entries(cells)) {
    if (isDefault(edit)) defaults.push(column);
    else values[column] = wireValue(edit.value, byName.get(column));
  }
  return { values, defaults };
}

function wireRow(row: Record<string, unknown>, byName: Map<string, ColumnMeta>, only?: readonly string[]) {
  const out: Record<string, unknown> = {};
  for (const column of only ?? Object.keys(row)) out[column] = wireValue(row[column], byName.get(column));
  return out;
}

/**
 * The changes in the order they run: deletions first (freeing keys and unique values a
 * change may reuse), then edits, then new rows. refs tells which grid row each came from.
 */
export function toChanges(state: PendingEdits, columns: readonly ColumnMeta[]): { changes: RowChange[]; refs: RowRef[] } {
  const byName = new Map(columns.map((column) => [column.name, column]));
  const changes: RowChange[] = [];
  const refs: RowRef[] = [];
  for (const [id, { key }] of Object.entries(state.deleted)) {
    changes.push({ kind: "delete", key: wireRow(key, byName) });
    refs.push({ kind: "existing", id });
  }
  for (const [id, edited] of Object.entries(state.edited)) {
    if (state.deleted[id]) continue;
    const { values, defaults } = splitCells(edited.cells, byName);
    const old = wireRow(edited.original, byName, Object.keys(edited.cells));
    changes.push({ kind: "update", key: wireRow(edited.key, byName), values, old, defaults });
    refs.push({ kind: "existing", id });
  }
  for (const added of [...state.added].reverse()) {
    const { values, defaults } = splitCells(added.cells, byName);
    changes.push({ kind: "insert", values, defaults });
    refs.push({ kind: "new", id: added.id });
  }
  return { changes, refs };
}

/** How a row of the grid is drawn while changes are pending. */
export interface RowMarks {
  kind: "new" | "deleted" | "changed" | null;
  changed: ReadonlySet<string>;
  /** Columns showing their default (in grey) rather than a value. */
  defaults: ReadonlySet<string>;
  error?: string;
}

export interface ShownRow {
  row: Row;
  ref: RowRef | null;
  marks: RowMarks | null;
}

function applyCells(base: Row, cells: Record<string, CellEdit>): Row {
  const row = { ...base };
  for (const [column, edit] of Object.entries(cells)) row[column] = isDefault(edit) ? null : edit.value;
  return row;
}

/**
 * The rows the grid shows: new rows first, then the page's rows with their edits, each with
 * how it is marked. errors are by refId.
 */
export function shownRows(
  state: PendingEdits,
  rows: readonly Row[],
  columns: readonly ColumnMeta[],
  errors: Readonly<Record<string, string>> = {},
  keyColumns: readonly string[] = keyColumnsOf(columns),
): ShownRow[] {
  const shown: ShownRow[] = state.added.map((added) => {
    const ref: RowRef = { kind: "new", id: added.id };
    const defaults = new Set(columns.map((column) => column.name).filter((name) => !added.cells[name] || isDefault(added.cells[name])));
    const changed = new Set(Object.keys(added.cells).filter((name) => !defaults.has(name)));
    return { row: applyCells({}, added.cells), ref, marks: { kind: "new", changed, defaults, error: errors[refId(ref)] } };
  });
  for (const row of rows) {
    const ref = existingRef(row, keyColumns);
    const edited = ref ? state.edited[ref.id] : undefined;
    const deleted = ref ? state.deleted[ref.id] !== undefined : false;
    const error = ref ? errors[refId(ref)] : undefined;
    if (!edited && !deleted && !error) {
      shown.push({ row, ref, marks: null });
      continue;
    }
    const cells = edited?.cells ?? {};
    const defaults = new Set(Object.keys(cells).filter((name) => isDefault(cells[name])));
    shown.push({
      row: applyCells(row, cells),
      ref,
      marks: {
        kind: deleted ? "deleted" : edited ? "changed" : null,
        changed: new Set(Object.keys(cells)),
        defaults,
        error,
      },
    });
  }
  return shown;
}

/**
 * The row an apply error names ("row with id = 7: ...", "new row 2: ..."), matched against
 * the rows the statements were made for.
 */
export function refOfError(message: string, rows: readonly string[], refs: readonly RowRef[]): RowRef | null {
  // The longest label first, so that "id = 1" does not claim the error of "id = 10".
  const order = rows.map((_, index) => index).sort((a, b) => rows[b].length - rows[a].length);
  for (const index of order) {
    const label = rows[index];
    const named = label.startsWith("new row ") ? label : `row with ${label}`;
    if (message.includes(`${named}:`) || message.includes(`${named} `)) return refs[index] ?? null;
  }
  return null;
}
