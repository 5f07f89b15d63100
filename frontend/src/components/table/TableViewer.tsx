import { useMemo, useState } from "react";
import { Check, Copy, Download, RefreshCw, Search, Sparkles, X } from "lucide-react";
import { useTableData } from "@/hooks/useTableData";
import { useTableEditing } from "@/hooks/useTableEditing";
import { NO_EDITS } from "@/lib/tableEdits";
import { pickRow } from "@/lib/rowSelection";
import { binaryEncoding, csvFileName, filterRows, groupDigits, inferColumnTypes, rowsToCsv, rowsToTsv, type FullValue, type Row } from "@/lib/cells";
import { downloadText } from "@/lib/files";
import { useCopyFeedback } from "@/hooks/useCopyFeedback";
import { safePage, toggleSort, totalPages, type PageSize } from "@/lib/paging";
import { shortenType } from "@/lib/columnTypes";
import { cn } from "@/lib/utils";
import { FullValueWindow } from "./FullValueWindow";
import { TableFooter } from "./TableFooter";
import { ViewerColumnTitle } from "./ColumnTitles";
import { CellEditor } from "./CellEditor";
import { DataGrid, VIEWER_GRID, cellValue, type GridEditing } from "./DataGrid";
import { EditToolbar } from "./EditToolbar";
import { PendingChangesBar } from "./PendingChangesBar";
import { ReviewChangesDialog } from "./ReviewChangesDialog";
import { INITIAL_TABLE_VIEW, type TableView } from "./tableView";
import { ChartToggle } from "@/components/chart/ChartToggle";
import { ChartView } from "@/components/chart/ChartView";
import { kindOfType } from "@/lib/chart/plan";

export interface TableViewerProps {
  sessionId: string;
  tableName: string;
  /** Where the user is in the table; kept by the workspace per tab. */
  view?: TableView;
  onViewChange?: (view: TableView) => void;
  /** Opens a chat whose input holds the given query. */
  onOpenInChat?: (query: string) => void;
  /** The connection's type, for drawing the reviewed statements in its dialect. */
  dbType?: string;
  /** A read-only connection's tables are not edited. */
  readOnly?: boolean;
}


/** One table of the session, a server page at a time, sorted on the server and filtered here. */
export function TableViewer({
  sessionId,
  tableName,
  view: given,
  onViewChange,
  onOpenInChat,
  dbType = "",
  readOnly = false,
}: TableViewerProps) {
  // Uncontrolled when the caller keeps no view of its own.
  const [ownView, setOwnView] = useState<TableView>(INITIAL_TABLE_VIEW);
  const view = given ?? ownView;
  const update = (patch: Partial<TableView>) => {
    const next = { ...view, ...patch };
    if (onViewChange) onViewChange(next);
    else setOwnView(next);
  };

  const [expanded, setExpanded] = useState<FullValue | null>(null);
  const [copied, copyRows] = useCopyFeedback("rows");

  // The page is clamped by the last known total. Before the first answer the total is
  // unknown, so a remembered page is asked for as it is.
  const [knownTotal, setKnownTotal] = useState<number | null>(null);
  const pages = totalPages(knownTotal ?? 0, view.pageSize);
  const page = knownTotal === null ? view.page : safePage(view.page, pages);
  const data = useTableData(sessionId, tableName, page, view.pageSize, view.sort);
  const totalRows = data.totalRows ?? 0;
  if (data.totalRows !== null && data.totalRows !== knownTotal) setKnownTotal(data.totalRows);
  const startRow = page * view.pageSize;
  const columnNames = useMemo(() => data.columns.map((column) => column.name), [data.columns]);
  const declared = useMemo(
    () => Object.fromEntries(data.columns.map((column) => [column.name, column.type])),
    [data.columns],
  );
  const types = useMemo(() => inferColumnTypes(columnNames, data.rows, declared), [columnNames, data.rows, declared]);
  const gridColumns = useMemo(
    () =>
      data.columns.map((meta) => ({
        name: meta.name,
        type: types[meta.name] ?? "text",
        encoding: binaryEncoding(meta.type),
        // The title's lines: the name with its PK mark, and the declared type in smaller letters.
        titleLength: Math.max(meta.name.length + (meta.isPrimaryKey ? 3 : 0), Math.ceil(shortenType(meta.type).length * 0.8)),
        defaultText: meta.defaultValue ?? (meta.nullable ? "NULL" : null),
        meta,
      })),
    [data.columns, types],
  );
  const editing = useTableEditing(sessionId, tableName, data.columns, data.rows, readOnly, data.reload, view.edits ?? NO_EDITS, (edits) =>
    update({ edits }),
    data.rowIds,
  );
  // The cell being edited, by its row's object: a reload or a new filter that takes the row
  // away closes the editor rather than moving it onto another row.
  const [editingCell, setOpenCell] = useState<{ row: Row; col: number } | null>(null);
  // Without pending changes the rows shown are the page's own rows.
  const entryOf = useMemo(() => new Map(editing.shown.map((entry) => [entry.row, entry])), [editing.shown]);
  const visibleRows = useMemo(
    () => filterRows(editing.shown.map((entry) => entry.row), columnNames, view.filter),
    [editing.shown, columnNames, view.filter],
  );
  // New rows stand above the page's first row and are numbered "+": the page's rows keep
  // their own numbers.
  const newRowsShown = visibleRows.filter((row) => entryOf.get(row)?.ref?.kind === "new").length;
  const gridStartRow = startRow - newRowsShown;
  const openRow = editingCell ? visibleRows.indexOf(editingCell.row) : -1;
  const openCell = editingCell && openRow >= 0 ? { row: openRow, col: editingCell.col } : null;
  const selectedRows = useMemo(() => new Set(view.selection.rows), [view.selection.rows]);
  const selected = view.selection.rows.flatMap((rowNumber) => {
    const entry = entryOf.get(visibleRows[rowNumber - gridStartRow - 1]);
    return entry ? [entry] : [];
  });
  // The chart draws the loaded page as the grid shows it (filtered).
  const [charting, setCharting] = useState(false);
  const chartTable = useMemo(
    () => (charting ? { columns: gridColumns.map((c) => ({ key: c.name, name: c.name, kind: kindOfType(c.type) })), rows: visibleRows } : null),
    [charting, gridColumns, visibleRows],
  );

  if (data.error) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 bg-surface-sunken p-6">
        <p data-testid="table-error" className="text-[13px] text-[#dc2626]">
          {data.error}
        </p>
        <button
          type="button"
          onClick={data.reload}
          className="h-8 rounded-md border border-line bg-surface px-3 text-[12px] font-medium text-ink hover:bg-surface-hover"
        >
          Retry
        </button>
      </div>
    );
  }
  if (data.loading && data.rows.length === 0) return <TableSkeleton />;

  const gridEditing: GridEditing | undefined = editing.editable
    ? {
        marks: (index) => entryOf.get(visibleRows[index])?.marks ?? null,
        open: openCell,
        onActivate: (row, col) => {
          const entry = entryOf.get(visibleRows[row]);
          if (entry?.ref && entry.marks?.kind !== "deleted") setOpenCell({ row: visibleRows[row], col });
        },
        renderEditor: (done) => {
          const entry = openCell ? entryOf.get(visibleRows[openCell.row]) : undefined;
          const column = openCell ? gridColumns[openCell.col] : undefined;
          if (!entry || !column) return null;
          const close = () => {
            setOpenCell(null);
            done();
          };
          return (
            <CellEditor
              column={column.meta}
              type={column.type}
              value={cellValue(entry.row, column)}
              onCommit={(edit) => {
                editing.setCell(entry, column.name, edit);
                close();
              }}
              onCancel={close}
            />
          );
        },
      }
    : undefined;
  const lastError = Object.values(editing.errors)[0] ?? null;

  const copy = () => copyRows(rowsToTsv(columnNames, data.rows));
  const exportCsv = () => downloadText(csvFileName(tableName), rowsToCsv(columnNames, data.rows), "text/csv;charset=utf-8");
  const filtering = visibleRows.length < data.rows.length;

  return (
    <div data-testid="table-viewer" data-table={tableName} className="flex h-full min-h-0 flex-col bg-surface-sunken text-ink">
      <div className="flex h-12 shrink-0 items-center gap-2 border-b border-line bg-surface px-3">
        <div className="relative w-full max-w-[20rem]">
          <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-ink-faint" />
          <input
            aria-label="Filter rows"
            value={view.filter}
            onChange={(event) => update({ filter: event.target.value })}
            placeholder={`Filter ${tableName}…`}
            className="h-7 w-full rounded-md border border-line bg-surface-sunken pr-7 pl-7 text-[12px] outline-none placeholder:text-ink-faint focus:border-primary focus:bg-surface"
          />
          {view.filter !== "" && (
            <button
              type="button"
              aria-label="Clear filter"
              onClick={() => update({ filter: "" })}
              className="absolute top-1/2 right-1.5 flex size-4 -translate-y-1/2 items-center justify-center rounded text-ink-faint hover:text-ink"
            >
              <X className="size-3" />
            </button>
          )}
        </div>
        <span className="mx-1 h-4 w-px bg-line" />
        <EditToolbar
          reason={editing.reason}
          hasSelection={selected.some((entry) => entry.ref !== null)}
          selectionDeleted={editing.allDeleted(selected)}
          onAdd={editing.addRow}
          onDuplicate={() => editing.duplicate(selected.filter((entry) => entry.ref !== null))}
          onDelete={() => editing.toggleDelete(selected)}
        />
        <div className="flex-1" />
        <span data-testid="row-counts" className="text-[12px] whitespace-nowrap text-ink-soft">
          {filtering
            ? `${groupDigits(visibleRows.length)} filtered · of ${groupDigits(totalRows)} rows`
            : `${groupDigits(totalRows)} of ${groupDigits(totalRows)} rows`}
          {` · ${groupDigits(data.columns.length)} cols`}
        </span>
        <span className="mx-1 h-4 w-px bg-line" />
        <ToolbarButton onClick={() => void copy()}>
          {copied ? <Check className="size-3.5 text-[#16a34a]" /> : <Copy className="size-3.5" />}
          {copied ? "Copied" : "Copy"}
        </ToolbarButton>
        <ToolbarButton onClick={exportCsv}>
          <Download className="size-3.5" />
          Export
        </ToolbarButton>
        <ChartToggle on={charting} onToggle={() => setCharting((on) => !on)} className="h-7 rounded-md px-2 text-[12px] text-ink-soft" />
        <button
          type="button"
          aria-label="Refresh"
          title="Refresh"
          onClick={data.reload}
          className="flex size-7 items-center justify-center rounded-md text-ink-soft hover:bg-surface-hover hover:text-ink"
        >
          <RefreshCw className={cn("size-3.5", data.loading && "animate-spin")} />
        </button>
        <span className="mx-1 h-4 w-px bg-line" />
        <button
          type="button"
          onClick={() => onOpenInChat?.(`SELECT * FROM ${tableName} LIMIT 100`)}
          className="flex h-7 items-center gap-1.5 rounded-md bg-primary px-2.5 text-[12px] font-medium text-white hover:bg-[#4f4fc0]"
        >
          <Sparkles className="size-3.5" />
          Ask AI
        </button>
      </div>

      <div className="min-h-0 flex-1">
        {chartTable ? (
          <div className="h-full p-3">
            <ChartView table={chartTable} exportName={tableName} />
          </div>
        ) : visibleRows.length === 0 ? (
          <div data-testid="no-rows" className="flex h-full items-center justify-center p-6 text-[13px] text-ink-faint">
            {view.filter === "" ? "No rows in this table" : `No rows match "${view.filter}"`}
          </div>
        ) : (
          <DataGrid
            style={VIEWER_GRID}
            columns={gridColumns}
            rows={visibleRows}
            startRow={gridStartRow}
            sort={view.sort}
            selectedRow={null}
            selectedRows={selectedRows}
            renderHeader={(column, sortDir) => (
              <ViewerColumnTitle column={column.meta} type={column.type} sortDir={sortDir} />
            )}
            onSort={(column) => update({ sort: toggleSort(view.sort, column), page: 0 })}
            onSelectRow={(rowNumber, pick, anchor) => update({ selection: pickRow(view.selection, rowNumber, pick, anchor) })}
            onExpand={setExpanded}
            editing={gridEditing}
          />
        )}
      </div>

      <PendingChangesBar count={editing.count} error={lastError} onReview={editing.startReview} onDiscard={editing.discard} />
      <ReviewChangesDialog review={editing.review} dbType={dbType} onCancel={editing.closeReview} onApply={editing.apply} />
      <TableFooter
        startRow={startRow}
        pageSize={view.pageSize}
        totalRows={totalRows}
        page={page}
        pages={pages}
        onPage={(next) => update({ page: next })}
        onPageSize={(size: PageSize) => update({ pageSize: size, page: 0 })}
      />
      {expanded !== null && <FullValueWindow value={expanded} onClose={() => setExpanded(null)} />}
    </div>
  );
}

function ToolbarButton({ onClick, children }: { onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex h-7 items-center gap-1.5 rounded-md px-2 text-[12px] text-ink-soft hover:bg-surface-hover hover:text-ink"
    >
      {children}
    </button>
  );
}

/** Stands in for the whole viewer while the first page is on its way. */
function TableSkeleton() {
  return (
    <div data-testid="table-skeleton" className="flex h-full flex-col bg-surface-sunken">
      <div className="flex h-12 shrink-0 items-center gap-2 border-b border-line bg-surface px-3">
        <div className="h-6 w-48 animate-pulse rounded bg-surface-strong" />
        <div className="flex-1" />
        <div className="h-6 w-20 animate-pulse rounded bg-surface-strong" />
        <div className="h-6 w-20 animate-pulse rounded bg-surface-strong" />
        <div className="h-6 w-20 animate-pulse rounded bg-primary/20" />
      </div>
      <div className="flex flex-col gap-1 p-3">
        {Array.from({ length: 13 }, (_, index) => (
          <div key={index} className="h-9 animate-pulse rounded bg-surface-strong" />
        ))}
      </div>
    </div>
  );
}
