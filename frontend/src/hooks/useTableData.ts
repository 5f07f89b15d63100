import { useCallback, useEffect, useRef, useState } from "react";
import { getTableData, getTableSchema, type ColumnMeta } from "@/lib/bridge";
import type { Row } from "@/lib/cells";
import type { Sort } from "@/lib/paging";
import type { RowIds } from "@/lib/tableEdits";
import { failureText, messageOf } from "@/lib/utils";

export interface TableData {
  columns: ColumnMeta[];
  rows: Row[];
  /** Each row's rowid, for a SQLite rowid table without a primary key; else null. */
  rowIds: RowIds | null;
  /** Total rows of the last answer; null until one has arrived. */
  totalRows: number | null;
  loading: boolean;
  error: string | null;
  reload: () => void;
}

/**
 * One page of a table with its columns, asked for together whenever the page, the page
 * size or the sort changes. Only the newest request's answer is kept: a slow answer to an
 * older request never overwrites a newer page.
 */
export function useTableData(
  sessionId: string | null,
  tableName: string,
  page: number,
  pageSize: number,
  sort: Sort | null,
): TableData {
  const [columns, setColumns] = useState<ColumnMeta[]>([]);
  const [rows, setRows] = useState<Row[]>([]);
  const [rowIds, setRowIds] = useState<RowIds | null>(null);
  const [totalRows, setTotalRows] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const latest = useRef(0);

  const sortColumn = sort?.column ?? "";
  const sortDir = sort?.dir ?? "";

  useEffect(() => {
    if (!sessionId || !tableName) return;
    const request = ++latest.current;
    setLoading(true);
    setError(null);
    Promise.all([
      getTableSchema(sessionId, tableName),
      getTableData(sessionId, tableName, page + 1, pageSize, sortColumn, sortDir),
    ])
      .then(([schema, data]) => {
        if (request !== latest.current) return;
        setColumns(schema);
        setRows(data?.rows ?? []);
        setRowIds(data?.rowIdName ? { name: data.rowIdName, ids: data.rowIds ?? [] } : null);
        setTotalRows(data?.totalRows ?? 0);
      })
      .catch((failure: unknown) => {
        if (request !== latest.current) return;
        console.error("Failed to fetch data:", failure);
        // A sort the engine cannot do (a view's json column, say) is the user's own choice:
        // the engine's words say what to change. Other failures keep the plain fallback.
        setError(sortColumn ? failureText(failure, "Failed to fetch data") : messageOf(failure, "Failed to fetch data"));
      })
      .finally(() => {
        if (request === latest.current) setLoading(false);
      });
  }, [sessionId, tableName, page, pageSize, sortColumn, sortDir, attempt]);

  // Leaving drops whatever is still on its way.
  useEffect(
    () => () => {
      latest.current++;
    },
    [],
  );

  const reload = useCallback(() => setAttempt((n) => n + 1), []);
  return { columns, rows, rowIds, totalRows, loading, error, reload };
}
