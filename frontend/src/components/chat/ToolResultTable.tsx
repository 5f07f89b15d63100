import { useMemo, useState } from "react";
import { Check, ChevronLeft, ChevronRight, Copy, Download, Maximize2 } from "lucide-react";
import { cn } from "@/lib/utils";
import { columnsOf, csvFileName, inferColumnTypes, rowsToCsv, rowsToTsv, type FullValue } from "@/lib/cells";
import { downloadText } from "@/lib/files";
import { useCopyFeedback } from "@/hooks/useCopyFeedback";
import {
  RESULT_PAGE_SIZE,
  firstPageButtons,
  nextSort,
  pageRange,
  safePage as clampPage,
  sortRows,
  totalPages,
  type Sort,
} from "@/lib/paging";
import { moreRowsLabel, plural, type Row } from "@/lib/chat/toolResults";
import { ResultColumnTitle } from "@/components/table/ColumnTitles";
import { CHAT_GRID, DataGrid } from "@/components/table/DataGrid";
import { FullValueWindow } from "@/components/table/FullValueWindow";
import { ChartToggle } from "@/components/chart/ChartToggle";
import { ChartView } from "@/components/chart/ChartView";
import { tableOfRows } from "@/lib/chart/plan";

export interface ToolResultTableProps {
  rows: Row[];
  /** The query's column order, when the result carries it. */
  columnOrder?: readonly string[];
  /** Set for the preview inside the conversation: how many rows it shows. */
  previewLimit?: number;
  /** Opens the full table from the preview's "more rows" line. */
  onMoreRows?: () => void;
  /** The exported file's name, before ".csv". */
  exportName?: string;
  /** Offers the "Chart" toggle in the full table (not where the table is a chart's own data). */
  chartToggle?: boolean;
}

/** The chat's result grid: a short preview in the conversation, or the full table in the pane. */
export function ToolResultTable({ rows, columnOrder, previewLimit, onMoreRows, exportName = "query-result", chartToggle = true }: ToolResultTableProps) {
  const [sort, setSort] = useState<Sort | null>(null);
  const [expanded, setExpanded] = useState<FullValue | null>(null);
  const [page, setPage] = useState(0);
  const [selected, setSelected] = useState<number | null>(null);
  const [copied, copyRows] = useCopyFeedback("rows");
  const [charting, setCharting] = useState(false);
  const columns = useMemo(() => columnsOf(rows, columnOrder), [rows, columnOrder]);
  const chartTable = useMemo(() => (charting ? tableOfRows(rows, columnOrder) : null), [charting, rows, columnOrder]);
  const gridColumns = useMemo(() => {
    const types = inferColumnTypes(columns, rows);
    return columns.map((name) => ({ name, type: types[name] }));
  }, [columns, rows]);
  const sorted = useMemo(() => (sort ? sortRows(rows, sort) : rows), [rows, sort]);

  if (rows.length === 0) {
    return <div className="rounded-lg border border-line bg-surface px-3 py-2 text-xs text-ink-faint">No data returned</div>;
  }

  const preview = previewLimit !== undefined;
  const pageCount = totalPages(sorted.length, RESULT_PAGE_SIZE);
  const safePage = clampPage(page, pageCount);
  const first = preview ? 0 : safePage * RESULT_PAGE_SIZE;
  const shown = preview ? sorted.slice(0, previewLimit) : sorted.slice(first, first + RESULT_PAGE_SIZE);
  const range = pageRange(first, RESULT_PAGE_SIZE, sorted.length);
  const hidden = preview ? sorted.length - shown.length : 0;

  const toggleSort = (column: string) => {
    setSort((current) => nextSort(current, column));
    setPage(0);
  };
  const copy = () => copyRows(rowsToTsv(columns, rows));

  return (
    <div className="overflow-hidden rounded-lg border border-line bg-surface text-ink" data-testid="result-table">
      {!preview && (
        <div className="flex items-center gap-2 border-b border-line bg-surface-alt px-3 py-1.5 text-[11px] text-ink-soft">
          <span>{plural(rows.length, "row")}</span>
          <span className="h-3 w-px bg-line" />
          <span>{columns.length} cols</span>
          <div className="flex-1" />
          {chartToggle && <ChartToggle on={charting} onToggle={() => setCharting((on) => !on)} />}
          <button type="button" onClick={copy} className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-surface-muted">
            {copied ? <Check className="size-3 text-[#16a34a]" /> : <Copy className="size-3" />}
            {copied ? "Copied" : "Copy TSV"}
          </button>
          <button
            type="button"
            onClick={() => downloadText(csvFileName(exportName), rowsToCsv(columns, rows), "text/csv")}
            className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-surface-muted"
          >
            <Download className="size-3" />
            Export
          </button>
        </div>
      )}
      {chartTable && (
        <div className="p-3">
          <ChartView table={chartTable} exportName={exportName} height={300} />
        </div>
      )}
      <div className={cn("flex flex-col", !preview && "max-h-[340px]", chartTable && "hidden")}>
        <DataGrid
          style={CHAT_GRID}
          columns={gridColumns}
          rows={shown}
          startRow={first}
          sort={sort}
          selectedRow={selected}
          renderHeader={(column, sortDir) => <ResultColumnTitle name={column.name} type={column.type} sortDir={sortDir} />}
          onSort={toggleSort}
          onSelectRow={(number) => setSelected((current) => (current === number ? null : number))}
          onExpand={setExpanded}
        />
      </div>
      {preview && hidden > 0 && (
        <div className="border-t border-line px-3 py-1 text-[11px]">
          {onMoreRows ? (
            <button type="button" title="Open full table" onClick={onMoreRows} className="flex items-center gap-1 text-primary hover:underline">
              {moreRowsLabel(hidden)}
              <Maximize2 className="size-3" />
            </button>
          ) : (
            <span className="text-ink-faint">{moreRowsLabel(hidden)}</span>
          )}
        </div>
      )}
      {!preview && !chartTable && pageCount > 1 && (
        <div className="flex items-center gap-1 border-t border-line px-3 py-1.5 text-[11px] text-ink-soft">
          <span>
            Rows {range.from}–{range.to} of {sorted.length}
          </span>
          <div className="flex-1" />
          <button type="button" aria-label="Previous page" disabled={safePage === 0} onClick={() => setPage(safePage - 1)} className="rounded p-0.5 disabled:opacity-30">
            <ChevronLeft className="size-3.5" />
          </button>
          {firstPageButtons(pageCount).map((index) => (
            <button
              key={index}
              type="button"
              onClick={() => setPage(index)}
              className={cn("min-w-5 rounded px-1", index === safePage ? "bg-primary text-white" : "hover:bg-surface-muted")}
            >
              {index + 1}
            </button>
          ))}
          {pageCount > 5 && <span>…{pageCount}</span>}
          <button
            type="button"
            aria-label="Next page"
            disabled={safePage >= pageCount - 1}
            onClick={() => setPage(safePage + 1)}
            className="rounded p-0.5 disabled:opacity-30"
          >
            <ChevronRight className="size-3.5" />
          </button>
        </div>
      )}
      {expanded !== null && <FullValueWindow value={expanded} onClose={() => setExpanded(null)} />}
    </div>
  );
}
