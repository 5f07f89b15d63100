import type { PageSize, Sort } from "@/lib/paging";
import type { PendingEdits } from "@/lib/tableEdits";

/** What a table tab remembers while it exists: where the user is in the table. */
export interface TableView {
  /** Page index, counted from 0. */
  page: number;
  pageSize: PageSize;
  sort: Sort | null;
  filter: string;
  /** Absolute row number of the highlighted row. */
  selectedRow: number | null;
  /** Changes made in the grid and not yet applied; absent when there are none. */
  edits?: PendingEdits;
}

export const INITIAL_TABLE_VIEW: TableView = { page: 0, pageSize: 50, sort: null, filter: "", selectedRow: null };
