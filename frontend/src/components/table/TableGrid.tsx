import { ArrowDown, ArrowUp } from "lucide-react";
import type { ColumnMeta } from "@/lib/bridge";
import { binaryEncoding, type ColumnType, type FullValue, type Row } from "@/lib/cells";
import { shortenType } from "@/lib/columnTypes";
import type { Sort } from "@/lib/paging";
import { cn } from "@/lib/utils";
import { CellContent, TABLE_VIEWER_LOOK } from "./CellContent";
import { TypeChip } from "./TypeChip";

export interface TableGridProps {
  columns: ColumnMeta[];
  types: Record<string, ColumnType>;
  rows: Row[];
  /** Absolute number of the page's first row, counted from 0. */
  startRow: number;
  sort: Sort | null;
  selectedRow: number | null;
  onSort: (column: string) => void;
  onSelectRow: (rowNumber: number) => void;
  onExpand: (value: FullValue) => void;
}

/** The rows of one page under a sticky header of clickable column titles. */
export function TableGrid(props: TableGridProps) {
  const { columns, types, rows, startRow, sort, selectedRow } = props;
  return (
    <table data-testid="table-grid" className="w-max min-w-full border-separate border-spacing-0 text-[13px] text-ink">
      <thead className="sticky top-0 z-10">
        <tr>
          <th className="w-10 min-w-10 border-b-2 border-line bg-surface-muted px-2 py-1.5 text-left text-[11px] font-medium text-ink-faint">
            #
          </th>
          {columns.map((column) => (
            <HeaderCell
              key={column.name}
              column={column}
              type={types[column.name] ?? "text"}
              sortDir={sort?.column === column.name ? sort.dir : null}
              onSort={props.onSort}
            />
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((row, index) => {
          const rowNumber = startRow + index + 1;
          const selected = selectedRow === rowNumber;
          return (
            <tr
              key={rowNumber}
              aria-selected={selected}
              onClick={() => props.onSelectRow(rowNumber)}
              className={cn("cursor-default", selected ? "bg-brand-tint" : index % 2 ? "bg-surface-alt" : "bg-surface")}
            >
              <td className="border-b border-line-soft px-2 py-1.5 font-mono text-[11px] text-ink-faint">{rowNumber}</td>
              {columns.map((column) => (
                <td
                  key={column.name}
                  className={cn(
                    "group/cell max-w-[240px] border-b border-line-soft px-3 py-1.5 align-middle",
                    // A uuid is read whole: its column grows to fit one.
                    types[column.name] === "uuid" && "max-w-none",
                  )}
                >
                  <CellContent
                    value={row[column.name]}
                    type={types[column.name] ?? "text"}
                    look={TABLE_VIEWER_LOOK}
                    encoding={binaryEncoding(column.type)}
                    onExpand={props.onExpand}
                  />
                </td>
              ))}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

function HeaderCell({
  column,
  type,
  sortDir,
  onSort,
}: {
  column: ColumnMeta;
  type: ColumnType;
  sortDir: "asc" | "desc" | null;
  onSort: (column: string) => void;
}) {
  const numeric = type === "number";
  const SortIcon = sortDir === "asc" ? ArrowUp : ArrowDown;
  return (
    <th
      aria-sort={sortDir === "asc" ? "ascending" : sortDir === "desc" ? "descending" : "none"}
      data-column={column.name}
      onClick={() => onSort(column.name)}
      className={cn(
        "cursor-pointer border-b-2 border-line px-3 py-1.5 text-left font-medium whitespace-nowrap select-none hover:bg-surface-strong",
        sortDir ? "bg-brand-tint text-primary" : "bg-surface-muted",
      )}
    >
      <div className={cn("flex items-center gap-1.5", numeric && "justify-end")}>
        {!numeric && <TypeChip type={type} />}
        <div className={cn("flex flex-col", numeric && "items-end")}>
          <span className="flex items-center gap-1 text-[12px]">
            {column.name}
            {column.isPrimaryKey && <span className="text-[9px] font-bold text-[#d97706]">PK</span>}
            {sortDir && <SortIcon className="size-3" aria-label={sortDir === "asc" ? "sorted ascending" : "sorted descending"} />}
          </span>
          <span className="text-[10px] font-normal text-ink-faint">{shortenType(column.type)}</span>
        </div>
        {numeric && <TypeChip type={type} />}
      </div>
    </th>
  );
}
