// What the chat's result table adds to the grid helpers it shares with the table viewer:
// columns taken from the rows themselves, sorting in the page, and its shorter pager.
import type { Row } from "@/lib/cells";
import type { Sort } from "@/lib/paging";

export const PAGE_SIZE = 50;

/**
 * The table's columns: the query's own order when the result gives it, then any other key of
 * the rows in the order first seen (a row's keys come sorted, not in the query's order).
 */
export function columnsOf(rows: readonly Row[], order: readonly string[] = []): string[] {
  const seen = new Set<string>(order);
  for (const row of rows) {
    for (const key of Object.keys(row)) {
      seen.add(key);
    }
  }
  return [...seen];
}

const isNull = (value: unknown) => value === null || value === undefined;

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

/** A header click: another column sorts ascending, the sorted one flips (never back to unsorted). */
export function nextSort(sort: Sort | null, column: string): Sort {
  return sort?.column === column ? { column, dir: sort.dir === "asc" ? "desc" : "asc" } : { column, dir: "asc" };
}

/** The page buttons shown: the first five pages at most. */
export function firstPageButtons(pageCount: number): number[] {
  return Array.from({ length: Math.min(5, pageCount) }, (_, index) => index);
}
