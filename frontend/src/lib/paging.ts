// Paging and sorting of the page's grids, as plain arithmetic over page indexes counted
// from 0 (the backend counts from 1). The table viewer pages and sorts on the server; the
// chat's result tables hold every row and page and sort them here.
import { isNull, type Row } from "./cells";

export const PAGE_SIZES = [25, 50, 100] as const;
export type PageSize = (typeof PAGE_SIZES)[number];

export type SortDir = "asc" | "desc";
export interface Sort {
  column: string;
  dir: SortDir;
}

export function totalPages(totalRows: number, pageSize: number): number {
  return Math.max(1, Math.ceil(totalRows / pageSize));
}

/** The page to show: the asked page, but never past the last one. */
export function safePage(page: number, pages: number): number {
  return Math.min(page, pages - 1);
}

/**
 * At most seven page buttons: every page when there are seven or fewer; otherwise the
 * first, the last and five consecutive pages around the shown one.
 */
export function pageButtons(current: number, pages: number): number[] {
  if (pages <= 7) return Array.from({ length: pages }, (_, index) => index);
  const start = Math.max(1, Math.min(current - 2, pages - 6));
  return [0, ...Array.from({ length: 5 }, (_, index) => start + index), pages - 1];
}

/** Header click: another column sorts ascending, ascending turns descending, descending turns it off. */
export function toggleSort(sort: Sort | null, column: string): Sort | null {
  if (!sort || sort.column !== column) return { column, dir: "asc" };
  if (sort.dir === "asc") return { column, dir: "desc" };
  return null;
}

/**
 * The rows a page shows, numbered from 1 for the "Rows A–B of N" line: its first row, and the
 * last one there is (the line of an empty table reads "Rows 1–0 of 0").
 */
export function pageRange(startRow: number, pageSize: number, totalRows: number): { from: number; to: number } {
  return { from: startRow + 1, to: Math.min(startRow + pageSize, totalRows) };
}

// ---- paging and sorting in the page: the chat's result tables hold all their rows ----------

export const RESULT_PAGE_SIZE = 50;

/** The result table's page buttons: the first five pages at most. */
export function firstPageButtons(pageCount: number): number[] {
  return Array.from({ length: Math.min(5, pageCount) }, (_, index) => index);
}

/** A result table's header click: another column sorts ascending, the sorted one flips (never back to unsorted). */
export function nextSort(sort: Sort | null, column: string): Sort {
  return sort?.column === column ? { column, dir: sort.dir === "asc" ? "desc" : "asc" } : { column, dir: "asc" };
}

/**
 * The rows sorted by one column's raw values with the script's own < and >; equal values
 * keep their order and nulls go last in both directions.
 */
export function sortRows(rows: readonly Row[], sort: Sort): Row[] {
  const sign = sort.dir === "asc" ? 1 : -1;
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => {
      const x = a.row[sort.column];
      const y = b.row[sort.column];
      if (isNull(x) || isNull(y)) {
        return isNull(x) === isNull(y) ? a.index - b.index : isNull(x) ? 1 : -1;
      }
      if ((x as never) < (y as never)) return -sign;
      if ((x as never) > (y as never)) return sign;
      return a.index - b.index;
    })
    .map((entry) => entry.row);
}
