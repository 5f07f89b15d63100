// Paging and sorting of the table viewer, as plain arithmetic over page indexes counted
// from 0 (the backend counts from 1).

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
