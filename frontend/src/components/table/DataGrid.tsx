import { memo, type ReactNode } from "react";
import type { ColumnType, FullValue, Row } from "@/lib/cells";
import type { Sort, SortDir } from "@/lib/paging";
import { cn } from "@/lib/utils";
import { CHAT_TABLE_LOOK, CellContent, TABLE_VIEWER_LOOK, type GridLook } from "./CellContent";

/** One column of a grid: its name (the rows' key), its shown type and how its bytes travel. */
export interface GridColumn {
  name: string;
  type: ColumnType;
  encoding?: "base64" | "raw" | null;
}

/**
 * How one grid is drawn. The table viewer and the chat's result tables share the markup and
 * differ in size and density; only the viewer marks its sort and selection for assistive
 * technology (and for the end-to-end tests that find headers by column).
 */
export interface GridStyle {
  testId?: string;
  table: string;
  head: string;
  numberHead: string;
  header: (sortDir: SortDir | null) => string;
  row: string;
  numberCell: string;
  cell: (type: ColumnType) => string;
  look: GridLook;
  marksState: boolean;
}

export const VIEWER_GRID: GridStyle = {
  testId: "table-grid",
  table: "w-max min-w-full border-separate border-spacing-0 text-[13px] text-ink",
  head: "sticky top-0 z-10",
  numberHead:
    "w-10 min-w-10 border-b-2 border-line bg-surface-muted px-2 py-1.5 text-left text-[11px] font-medium text-ink-faint",
  header: (sortDir) =>
    cn(
      "cursor-pointer border-b-2 border-line px-3 py-1.5 text-left font-medium whitespace-nowrap select-none hover:bg-surface-strong",
      sortDir ? "bg-brand-tint text-primary" : "bg-surface-muted",
    ),
  row: "cursor-default",
  numberCell: "border-b border-line-soft px-2 py-1.5 font-mono text-[11px] text-ink-faint",
  cell: (type) =>
    cn(
      "group/cell max-w-[240px] border-b border-line-soft px-3 py-1.5 align-middle",
      // A uuid is read whole: its column grows to fit one.
      type === "uuid" && "max-w-none",
    ),
  look: TABLE_VIEWER_LOOK,
  marksState: true,
};

export const CHAT_GRID: GridStyle = {
  table: "w-full border-collapse text-[12px]",
  head: "sticky top-0 bg-surface-muted",
  numberHead: "w-10 border-b-2 border-line px-2 py-1 text-left font-normal text-ink-faint",
  header: (sortDir) =>
    cn(
      "cursor-pointer border-b-2 border-line px-2 py-1 text-left font-medium whitespace-nowrap select-none",
      sortDir && "bg-brand-tint text-primary",
    ),
  row: "cursor-default border-b border-line-soft",
  numberCell: "px-2 py-1 text-ink-faint tabular-nums",
  cell: () => "group/cell px-2 py-1 whitespace-nowrap",
  look: CHAT_TABLE_LOOK,
  marksState: false,
};

export interface DataGridProps<C extends GridColumn> {
  style: GridStyle;
  columns: readonly C[];
  rows: readonly Row[];
  /** Absolute number of the first given row, counted from 0. */
  startRow: number;
  sort: Sort | null;
  selectedRow: number | null;
  /** A column title's content; the grid draws the header cell around it. */
  renderHeader: (column: C, sortDir: SortDir | null) => ReactNode;
  onSort: (column: string) => void;
  onSelectRow: (rowNumber: number) => void;
  onExpand: (value: FullValue) => void;
}

/**
 * Rows under a sticky header of clickable column titles, each row numbered. Every row is drawn
 * by GridRow from its own props alone, so a windowing layer can hand the body only the rows in
 * view and their first number.
 */
export function DataGrid<C extends GridColumn>(props: DataGridProps<C>) {
  const { style, columns, rows, startRow, sort, selectedRow } = props;
  return (
    <table data-testid={style.testId} className={style.table}>
      <thead className={style.head}>
        <tr>
          <th className={style.numberHead}>#</th>
          {columns.map((column) => {
            const sortDir = sort?.column === column.name ? sort.dir : null;
            return (
              <th
                key={column.name}
                aria-sort={style.marksState ? ariaSort(sortDir) : undefined}
                data-column={style.marksState ? column.name : undefined}
                onClick={() => props.onSort(column.name)}
                className={style.header(sortDir)}
              >
                {props.renderHeader(column, sortDir)}
              </th>
            );
          })}
        </tr>
      </thead>
      <tbody>
        {rows.map((row, index) => {
          const rowNumber = startRow + index + 1;
          return (
            <GridRow
              key={rowNumber}
              style={style}
              columns={columns}
              row={row}
              rowNumber={rowNumber}
              striped={index % 2 === 1}
              selected={selectedRow === rowNumber}
              onSelect={props.onSelectRow}
              onExpand={props.onExpand}
            />
          );
        })}
      </tbody>
    </table>
  );
}

const ariaSort = (sortDir: SortDir | null) =>
  sortDir === "asc" ? "ascending" : sortDir === "desc" ? "descending" : "none";

interface GridRowProps {
  style: GridStyle;
  columns: readonly GridColumn[];
  row: Row;
  rowNumber: number;
  striped: boolean;
  selected: boolean;
  onSelect: (rowNumber: number) => void;
  onExpand: (value: FullValue) => void;
}

export const GridRow = memo(function GridRow({ style, columns, row, rowNumber, striped, selected, onSelect, onExpand }: GridRowProps) {
  return (
    <tr
      aria-selected={style.marksState ? selected : undefined}
      onClick={() => onSelect(rowNumber)}
      className={cn(style.row, selected ? "bg-brand-tint" : striped ? "bg-surface-alt" : "bg-surface")}
    >
      <td className={style.numberCell}>{rowNumber}</td>
      {columns.map((column) => (
        <td key={column.name} className={style.cell(column.type)}>
          <CellContent
            value={row[column.name]}
            type={column.type}
            look={style.look}
            encoding={column.encoding}
            onExpand={onExpand}
          />
        </td>
      ))}
    </tr>
  );
});
