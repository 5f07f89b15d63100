import type { PageSize, Sort } from "@/lib/paging";
import { NO_SELECTION, type RowSelection } from "@/lib/rowSelection";
import type { PendingEdits } from "@/lib/tableEdits";

/** What a table tab remembers while it exists: where the user is in the table. */
export interface TableView {
  /** Page index, counted from 0. */
  page: number;
  pageSize: PageSize;
  sort: Sort | null;
  filter: string;
  /** The highlighted rows, by absolute row number. */
  selection: RowSelection;
  /** Changes made in the grid and not yet applied; absent when there are none. */
  edits?: PendingEdits;
}

export const INITIAL_TABLE_VIEW: TableView = { page: 0, pageSize: 50, sort: null, filter: "", selection: NO_SELECTION };
