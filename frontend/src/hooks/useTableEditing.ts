import { useMemo, useState } from "react";
import { applyTableChanges, type ChangeStatement, type ColumnMeta, type RowChange } from "@/lib/bridge";
import type { Row } from "@/lib/cells";
import {
  NO_EDITS,
  addRow,
  allMarkedDeleted,
  duplicateRow,
  editCell,
  keyColumnsOf,
  pendingCount,
  refId,
  refOfError,
  shownRows,
  toChanges,
  toggleDeleteRows,
  withRowIds,
  type CellEdit,
  type PendingEdits,
  type RowIds,
  type RowRef,
  type ShownRow,
} from "@/lib/tableEdits";
import { failureText } from "@/lib/utils";

/** The review of the pending changes: the statements the backend made for them. */
export interface ChangesReview {
  changes: RowChange[];
  refs: RowRef[];
  statements: ChangeStatement[];
  /** Why the statements could not be made, or why applying them failed. */
  error: string | null;
  /** The statement the error belongs to, when it names one row. */
  errorIndex: number | null;
  busy: boolean;
}

export const NO_KEY_REASON = "No primary key: rows cannot be addressed safely";
export const READ_ONLY_REASON = "Read-only connection";

/**
 * The table viewer's editing: the pending changes (kept by the caller, so that they outlive
 * a switch to another tab) over the page's rows, the reviewed
 * statements and their application. A table can be edited when the connection allows
 * changes and the table has a primary key (or its rows come with their rowIds); otherwise
 * `reason` says why not.
 */
export function useTableEditing(
  sessionId: string,
  tableName: string,
  columns: readonly ColumnMeta[],
  rows: readonly Row[],
  readOnly: boolean,
  reload: () => void,
  edits: PendingEdits,
  setEdits: (edits: PendingEdits) => void,
  rowIds: RowIds | null = null,
) {
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [review, setReview] = useState<ChangesReview | null>(null);

  const keyColumns = useMemo(() => keyColumnsOf(columns, rowIds), [columns, rowIds]);
  const reason = readOnly ? READ_ONLY_REASON : keyColumns.length === 0 && columns.length > 0 ? NO_KEY_REASON : null;
  const keyedRows = useMemo(() => withRowIds(rows, rowIds), [rows, rowIds]);
  const shown = useMemo(() => shownRows(edits, keyedRows, columns, errors, keyColumns), [edits, keyedRows, columns, errors, keyColumns]);
  const count = pendingCount(edits);

  const change = (next: typeof edits) => {
    setEdits(next);
    setErrors({});
  };

  const setCell = (entry: ShownRow, column: string, edit: CellEdit) => {
    if (entry.ref) change(editCell(edits, entry.ref, entry.row, keyColumns, column, edit));
  };

  const startReview = async () => {
    const { changes, refs } = toChanges(edits, columns);
    setReview({ changes, refs, statements: [], error: null, errorIndex: null, busy: true });
    try {
      const result = await applyTableChanges(sessionId, tableName, changes, true);
      setReview({ changes, refs, statements: result.statements, error: null, errorIndex: null, busy: false });
    } catch (failure) {
      setReview({ changes, refs, statements: [], error: failureText(failure, "Failed to prepare the changes"), errorIndex: null, busy: false });
    }
  };

  const apply = async () => {
    if (!review) return;
    setReview({ ...review, busy: true, error: null, errorIndex: null });
    try {
      await applyTableChanges(sessionId, tableName, review.changes, false);
      setEdits(NO_EDITS);
      setErrors({});
      setReview(null);
      reload();
    } catch (failure) {
      // Nothing was written: the changes stay pending and the row at fault is marked.
      const message = failureText(failure, "Failed to apply the changes");
      const rowsNamed = review.statements.map((statement) => statement.row);
      const ref = refOfError(message, rowsNamed, review.refs);
      const errorIndex = ref ? review.refs.findIndex((candidate) => refId(candidate) === refId(ref)) : null;
      if (ref) setErrors({ [refId(ref)]: message });
      setReview({ ...review, busy: false, error: message, errorIndex });
    }
  };

  return {
    reason,
    editable: reason === null,
    shown,
    count,
    errors,
    review,
    setCell,
    addRow: () => change(addRow(edits)),
    /** New rows copying the given ones, the first of them on top. */
    duplicate: (entries: readonly ShownRow[]) =>
      change([...entries].reverse().reduce((state, entry) => duplicateRow(state, entry.row, columns), edits)),
    toggleDelete: (entries: readonly ShownRow[]) => change(toggleDeleteRows(edits, entries, keyColumns)),
    allDeleted: (entries: readonly ShownRow[]) => allMarkedDeleted(edits, entries),
    discard: () => change(NO_EDITS),
    startReview: () => void startReview(),
    apply: () => void apply(),
    closeReview: () => setReview(null),
  };
}

export type TableEditing = ReturnType<typeof useTableEditing>;
