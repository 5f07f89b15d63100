import { useMemo, useState } from "react";
import type { QueryResult } from "@/lib/bridge";
import { binaryEncoding, inferType, type FullValue } from "@/lib/cells";
import { sortRows, toggleSort, type Sort } from "@/lib/paging";
import { columnKey, gridRows } from "@/lib/query/results";
import { ResultColumnTitle } from "@/components/table/ColumnTitles";
import { DataGrid, VIEWER_GRID, type GridStyle } from "@/components/table/DataGrid";
import { FullValueWindow } from "@/components/table/FullValueWindow";

// The table viewer's look. Columns are keyed by position (two may share a name), so no
// header carries a name for the viewer's tests to find.
const QUERY_GRID: GridStyle = { ...VIEWER_GRID, testId: "query-grid", marksState: false };

/**
 * A statement's rows in the page's grid, with the table viewer's cell rendering and its
 * full-value window. A header click sorts the rows here (the statement is not run again).
 */
export function QueryResultGrid({ result }: { result: QueryResult }) {
  const [sort, setSort] = useState<Sort | null>(null);
  const [selectedRow, setSelectedRow] = useState<number | null>(null);
  const [expanded, setExpanded] = useState<FullValue | null>(null);
  const rows = useMemo(() => gridRows(result), [result]);
  const columns = useMemo(
    () =>
      result.columns.map((column, index) => ({
        name: column.name,
        key: columnKey(index),
        type: inferType(
          result.rows.map((cells) => cells[index]),
          column.type,
        ),
        encoding: binaryEncoding(column.type),
      })),
    [result],
  );
  const shown = useMemo(() => (sort ? sortRows(rows, sort) : rows), [rows, sort]);
  return (
    <>
      <DataGrid
        style={QUERY_GRID}
        columns={columns}
        rows={shown}
        startRow={0}
        sort={sort}
        selectedRow={selectedRow}
        renderHeader={(column, sortDir) => <ResultColumnTitle name={column.name} type={column.type} sortDir={sortDir} />}
        onSort={(column) => setSort((current) => toggleSort(current, column))}
        onSelectRow={(rowNumber) => setSelectedRow((current) => (current === rowNumber ? null : rowNumber))}
        onExpand={setExpanded}
      />
      {expanded !== null && <FullValueWindow value={expanded} onClose={() => setExpanded(null)} />}
    </>
  );
}
