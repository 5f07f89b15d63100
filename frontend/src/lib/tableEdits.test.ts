import { describe, expect, it } from "vitest";
import type { ColumnMeta } from "./bridge";
import {
  NO_EDITS,
  addRow,
  duplicateRow,
  editCell,
  existingRef,
  keyColumnsOf,
  pendingCount,
  refOfError,
  rowKey,
  shownRows,
  toChanges,
  toggleDelete,
  toggleDeleteRows,
  withRowIds,
  type RowRef,
} from "./tableEdits";

const COLUMNS: ColumnMeta[] = [
  { name: "id", type: "integer", nullable: false, defaultValue: null, isPrimaryKey: true },
  { name: "name", type: "text", nullable: true, defaultValue: null, isPrimaryKey: false },
  { name: "tag", type: "text", nullable: true, defaultValue: "'fresh'", isPrimaryKey: false },
  { name: "uid", type: "uuid", nullable: true, defaultValue: null, isPrimaryKey: false },
  { name: "data", type: "bytea", nullable: true, defaultValue: null, isPrimaryKey: false },
];
const KEY = ["id"];
const UUID_BYTES = [0x6f, 0x1c, 0x2d, 0x3e, 0x4a, 0x5b, 0x4c, 0x6d, 0x8e, 0x7f, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90];
const ROWS = [
  { id: 1, name: "one", tag: "a", uid: UUID_BYTES, data: "AAH/" },
  { id: 2, name: "two", tag: "b", uid: null, data: null },
];
const ref = (row: (typeof ROWS)[number]) => existingRef(row, KEY)!;

describe("pending table edits", () => {
  it("addresses rows by their whole key, never by one the page may have rounded or that is NULL", () => {
    expect(rowKey({ id: 7, b: "x" }, ["id", "b"])).toEqual({ id: 7, b: "x" });
    expect(rowKey({ id: null }, ["id"])).toBeNull();
    expect(rowKey({ id: 2 ** 60 }, ["id"])).toBeNull();
    expect(rowKey({ id: 1 }, [])).toBeNull();
  });

  it("keeps an edit only while the cell differs from what was read, and counts one change per row", () => {
    let state = editCell(NO_EDITS, ref(ROWS[0]), ROWS[0], KEY, "name", { value: "uno" });
    state = editCell(state, ref(ROWS[0]), ROWS[0], KEY, "tag", { default: true });
    expect(pendingCount(state)).toBe(1);
    state = editCell(state, ref(ROWS[0]), ROWS[0], KEY, "name", { value: "one" });
    state = editCell(state, ref(ROWS[0]), ROWS[0], KEY, "tag", { value: "a" });
    expect(state.edited).toEqual({});
    expect(pendingCount(state)).toBe(0);
  });

  it("turns edits, new rows and deletions into changes: deletions first, old values only of edited cells", () => {
    let state = editCell(NO_EDITS, ref(ROWS[0]), ROWS[0], KEY, "uid", { value: null });
    state = editCell(state, ref(ROWS[0]), ROWS[0], KEY, "tag", { default: true });
    state = toggleDelete(state, ref(ROWS[1]), ROWS[1], KEY);
    state = addRow(state, { id: { value: "9" }, tag: { default: true } });
    state = addRow(state);
    const { changes, refs } = toChanges(state, COLUMNS);
    expect(changes).toEqual([
      { kind: "delete", key: { id: 2 } },
      // The uuid read as its 16 bytes goes back as its text.
      { kind: "update", key: { id: 1 }, values: { uid: null }, old: { uid: "6f1c2d3e-4a5b-4c6d-8e7f-901234567890", tag: "a" }, defaults: ["tag"] },
      { kind: "insert", values: { id: "9" }, defaults: ["tag"] },
      { kind: "insert", values: {}, defaults: [] },
    ]);
    expect(refs.map((r) => r.kind)).toEqual(["existing", "existing", "new", "new"]);
    expect(pendingCount(state)).toBe(4);
  });

  it("a deleted row with edits is one deletion; marking again takes the mark off; a new row is dropped", () => {
    let state = editCell(NO_EDITS, ref(ROWS[0]), ROWS[0], KEY, "name", { value: "x" });
    state = toggleDelete(state, ref(ROWS[0]), ROWS[0], KEY);
    expect(toChanges(state, COLUMNS).changes).toEqual([{ kind: "delete", key: { id: 1 } }]);
    state = toggleDelete(state, ref(ROWS[0]), ROWS[0], KEY);
    expect(toChanges(state, COLUMNS).changes.map((c) => c.kind)).toEqual(["update"]);
    state = addRow(state);
    state = toggleDelete(state, { kind: "new", id: state.added[0].id }, {}, KEY);
    expect(state.added).toEqual([]);
  });

  it("Delete on several rows marks every read row and drops the new ones; on rows all marked, unmarks them", () => {
    let state = addRow(NO_EDITS, { name: { value: "new" } });
    state = toggleDelete(state, ref(ROWS[1]), ROWS[1], KEY);
    const selected = shownRows(state, ROWS, COLUMNS);
    // New row, row 1 (not marked yet) and row 2 (marked already).
    state = toggleDeleteRows(state, selected, KEY);
    expect(state.added).toEqual([]);
    expect(toChanges(state, COLUMNS).changes).toEqual([
      { kind: "delete", key: { id: 2 } },
      { kind: "delete", key: { id: 1 } },
    ]);
    state = toggleDeleteRows(state, shownRows(state, ROWS, COLUMNS), KEY);
    expect(pendingCount(state)).toBe(0);
    expect(toggleDeleteRows(NO_EDITS, [], KEY)).toBe(NO_EDITS);
  });

  it("addresses the rows of a key-less rowid table by the rowid read beside them, which no column shows", () => {
    const keyless = COLUMNS.map((column) => ({ ...column, isPrimaryKey: false }));
    const rowIds = { name: "_rowid_", ids: [12, null] };
    expect(keyColumnsOf(keyless)).toEqual([]);
    expect(keyColumnsOf(keyless, rowIds)).toEqual(["_rowid_"]);
    const rows = withRowIds(ROWS, rowIds);
    expect(rows[0]).toEqual({ ...ROWS[0], _rowid_: 12 });
    expect(withRowIds(ROWS, null)).toBe(ROWS);
    const keys = ["_rowid_"];
    const shown = shownRows(NO_EDITS, rows, keyless, {}, keys);
    // A row without its rowid cannot be addressed.
    expect(shown.map((entry) => entry.ref?.id ?? null)).toEqual(['{"_rowid_":12}', null]);
    let state = editCell(NO_EDITS, shown[0].ref!, shown[0].row, keys, "name", { value: "uno" });
    state = toggleDeleteRows(state, shown, keys);
    expect(toChanges(state, keyless).changes).toEqual([{ kind: "delete", key: { _rowid_: 12 } }]);
    state = toggleDeleteRows(state, shown, keys);
    expect(toChanges(state, keyless).changes).toEqual([
      { kind: "update", key: { _rowid_: 12 }, values: { name: "uno" }, old: { name: "one" }, defaults: [] },
    ]);
    // A copy takes the row's values, never its rowid.
    expect(Object.keys(duplicateRow(NO_EDITS, rows[0], keyless).added[0].cells)).toEqual(["id", "name", "tag", "uid"]);
  });

  it("duplicates a row without its key and without bytes the page does not hold exactly", () => {
    const state = duplicateRow(NO_EDITS, ROWS[0], COLUMNS);
    expect(state.added[0].cells).toEqual({ name: { value: "one" }, tag: { value: "a" }, uid: { value: UUID_BYTES } });
  });

  it("shows new rows first with their defaults, and marks changed, deleted and failed rows", () => {
    let state = editCell(NO_EDITS, ref(ROWS[0]), ROWS[0], KEY, "name", { value: "uno" });
    state = toggleDelete(state, ref(ROWS[1]), ROWS[1], KEY);
    state = addRow(state, { name: { value: "new" } });
    const shown = shownRows(state, ROWS, COLUMNS, { "row:{\"id\":1}": "row with id = 1: boom" });
    expect(shown.map((s) => s.marks?.kind)).toEqual(["new", "changed", "deleted"]);
    expect([...shown[0].marks!.defaults]).toEqual(["id", "tag", "uid", "data"]);
    expect(shown[1].row.name).toBe("uno");
    expect([...shown[1].marks!.changed]).toEqual(["name"]);
    expect(shown[1].marks!.error).toBe("row with id = 1: boom");
    // Rows without changes are the page's own objects.
    expect(shownRows(NO_EDITS, ROWS, COLUMNS).map((s) => s.row)).toEqual(ROWS);
    expect(shownRows(NO_EDITS, ROWS, COLUMNS)[0].row).toBe(ROWS[0]);
  });

  it("finds the row an apply error names, the longest label first", () => {
    const refs: RowRef[] = [
      { kind: "existing", id: "1" },
      { kind: "existing", id: "10" },
      { kind: "new", id: 3 },
    ];
    const labels = ["id = 1", "id = 10", "new row 1"];
    expect(refOfError("row with id = 10 was changed or deleted by someone else", labels, refs)).toBe(refs[1]);
    expect(refOfError("row with id = 1: query failed: boom", labels, refs)).toBe(refs[0]);
    expect(refOfError("new row 1: duplicate key", labels, refs)).toBe(refs[2]);
    expect(refOfError("commit: connection lost", labels, refs)).toBeNull();
  });
});
