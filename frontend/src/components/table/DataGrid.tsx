import { memo, useId, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useCopyFeedback } from "@/hooks/useCopyFeedback";
import { useGridViewport, type Viewport } from "@/hooks/useGridViewport";
import { copiedText, type ColumnType, type FullValue, type Row } from "@/lib/cells";
import { clampCursor, clickCursor, cursorRange, inRange, moveCursor, rangeToTsv, type CellRange, type GridCursor } from "@/lib/gridCursor";
import {
  columnSpan,
  columnStarts,
  fillWidths,
  guessColumnWidth,
  numberColumnWidth,
  rowSpan,
  nextRowSlots,
  scrollToShow,
  slotOf,
  type RowSlots,
  type Span,
  type WidthMetrics,
} from "@/lib/gridWindow";
import type { Sort, SortDir } from "@/lib/paging";
import type { RowPick } from "@/lib/rowSelection";
import { cn } from "@/lib/utils";
import { CHAT_TABLE_LOOK, CellContent, TABLE_VIEWER_LOOK, type GridLook } from "./CellContent";
import { ColumnResizer } from "./ColumnResizer";

/** One column of a grid: its name, its shown type and how its bytes travel. */
export interface GridColumn {
  name: string;
  type: ColumnType;
  encoding?: "base64" | "raw" | null;
  /**
   * Where the rows hold this column's value when not under its name: a query's rows are
   * lists read by position, so that two columns may share a name. Also what sorting names.
   */
  key?: string | number;
  /** Characters in the title's longest line when that is not the name, for its first width. */
  titleLength?: number;
  /** What a cell left to its default shows (in grey) while the row is being edited. */
  defaultText?: string | null;
}

/** How a row is drawn while it has pending changes. */
export interface GridRowMarks {
  kind: "new" | "deleted" | "changed" | null;
  changed: ReadonlySet<string>;
  defaults: ReadonlySet<string>;
  error?: string;
}

/**
 * Editing in a grid that allows it: Enter or a double click on a cell asks to edit it, and
 * the editor given for the open cell is drawn over it. done gives the keyboard back to the
 * grid.
 */
export interface GridEditing {
  marks: (index: number) => GridRowMarks | null;
  open: { row: number; col: number } | null;
  renderEditor: (done: () => void) => ReactNode;
  onActivate: (row: number, col: number) => void;
}

/** A row as the grid reads it: values by column name, or a list in column order. */
export type GridRowData = Row | readonly unknown[];

const columnKey = (column: GridColumn) => column.key ?? column.name;

export const cellValue = (row: GridRowData, column: GridColumn): unknown =>
  (row as Record<string | number, unknown>)[columnKey(column)];

/**
 * How one grid is drawn. The table viewer and the chat's result tables share the markup and
 * differ in size and density; only the viewer marks its sort and selection for assistive
 * technology (and for the end-to-end tests that find headers by column). Rows have one
 * height, so that the rows in view follow from the scroll position alone.
 */
export interface GridStyle {
  testId?: string;
  /** The scroll box around the grid. */
  scroller: string;
  table: string;
  head: string;
  numberHead: string;
  header: (sortDir: SortDir | null) => string;
  row: string;
  rowHeight: number;
  numberCell: string;
  cell: string;
  look: GridLook;
  widths: WidthMetrics;
  marksState: boolean;
}

export const VIEWER_GRID: GridStyle = {
  testId: "table-grid",
  scroller: "h-full overflow-auto",
  table: "table-fixed border-separate border-spacing-0 text-[13px] text-ink",
  head: "sticky top-0 z-10",
  numberHead:
    "border-b-2 border-line bg-surface-muted px-2 py-1.5 text-left text-[11px] font-medium text-ink-faint",
  header: (sortDir) =>
    cn(
      "relative cursor-pointer overflow-hidden border-b-2 border-line px-3 py-1.5 text-left font-medium whitespace-nowrap select-none hover:bg-surface-strong",
      sortDir ? "bg-brand-tint text-primary" : "bg-surface-muted",
    ),
  row: "cursor-default",
  rowHeight: 33,
  numberCell: "border-b border-line-soft px-2 py-1.5 font-mono text-[11px] text-ink-faint",
  cell: "group/cell overflow-hidden border-b border-line-soft px-3 py-1.5 align-middle",
  look: TABLE_VIEWER_LOOK,
  widths: { charWidth: 7.2, padding: 25, titleExtra: 46, maxWidth: 320 },
  marksState: true,
};

export const CHAT_GRID: GridStyle = {
  scroller: "min-h-0 overflow-auto",
  table: "table-fixed border-collapse text-[12px]",
  head: "sticky top-0 z-10 bg-surface-muted",
  numberHead: "border-b-2 border-line bg-surface-muted px-2 py-1 text-left font-normal text-ink-faint",
  header: (sortDir) =>
    cn(
      "relative cursor-pointer overflow-hidden border-b-2 border-line px-2 py-1 text-left font-medium whitespace-nowrap select-none",
      sortDir ? "bg-brand-tint text-primary" : "bg-surface-muted",
    ),
  row: "cursor-default border-b border-line-soft",
  rowHeight: 29,
  numberCell: "px-2 py-1 text-ink-faint tabular-nums",
  cell: "group/cell overflow-hidden px-2 py-1 whitespace-nowrap",
  look: CHAT_TABLE_LOOK,
  widths: { charWidth: 6.8, padding: 17, titleExtra: 18, maxWidth: 340 },
  marksState: false,
};

// Rows and columns drawn beyond the viewport's edges, so that a small scroll shows drawn cells.
const ROW_OVERSCAN = 4;
const COLUMN_OVERSCAN = 1;

export interface DataGridProps<C extends GridColumn> {
  style: GridStyle;
  columns: readonly C[];
  rows: readonly GridRowData[];
  /** Absolute number of the first given row, counted from 0. */
  startRow: number;
  sort: Sort | null;
  selectedRow: number | null;
  /** Several highlighted rows (the table viewer's); when given, selectedRow is not read. */
  selectedRows?: ReadonlySet<number>;
  /** A column title's content; the grid draws the header cell around it. */
  renderHeader: (column: C, sortDir: SortDir | null) => ReactNode;
  /** A header click: the column's key (its name unless it has a key of its own). */
  onSort: (column: string, gridColumn: C) => void;
  /**
   * A row picked by a click (Shift: a range, Ctrl/Cmd: one row in or out) or, in a grid of
   * several selected rows, by Shift with Up/Down, whose range starts at `anchor`.
   */
  onSelectRow: (rowNumber: number, pick: RowPick, anchor?: number) => void;
  onExpand: (value: FullValue) => void;
  /** Left out, the grid only reads. */
  editing?: GridEditing;
}

/**
 * Rows under a sticky header of clickable column titles, each row numbered. Only the rows and
 * columns in view (and a few beyond) are in the document; the rest is empty space of the same
 * size, so the scroll bars read as if every row were there. The grid takes the keyboard:
 * arrows, Home/End, Page Up/Down and Ctrl+Home/End move the focused cell, Shift with them (or
 * with a click) selects a range, and Ctrl+C copies it as tab-separated text.
 */
export function DataGrid<C extends GridColumn>(props: DataGridProps<C>) {
  const { style, columns, rows, startRow, sort, selectedRow } = props;
  const gridId = useId();
  const scroller = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);
  const table = useRef<HTMLTableElement>(null);
  const [cursorState, setCursor] = useState<GridCursor | null>(null);
  const cursor = clampCursor(cursorState, rows.length, columns.length);
  const [, copy] = useCopyFeedback("cells");

  // Widths: the one dragged to, else the first guess for the column (kept, so that paging
  // through a table does not make its columns jump).
  const [dragged, setDragged] = useState<Record<string, number>>({});
  const guessed = useRef(new Map<string, number>());
  const baseWidths = columns.map((column) => {
    const id = String(columnKey(column));
    const own = dragged[id];
    if (own !== undefined) return own;
    let guess = guessed.current.get(id);
    if (guess === undefined) {
      const sample = rows.slice(0, 50).map((row) => cellValue(row, column));
      guess = guessColumnWidth(column.titleLength ?? column.name.length, column.type, sample, style.widths);
      guessed.current.set(id, guess);
    }
    return guess;
  });
  const numberWidth = numberColumnWidth(startRow + rows.length, style.widths);

  const layout = (view: Viewport) => {
    const widths = fillWidths(baseWidths, view.width - numberWidth);
    const starts = columnStarts(widths);
    const headerHeight = head.current?.offsetHeight ?? 0;
    const rowsShown = rowSpan(view.top, view.height - headerHeight, style.rowHeight, rows.length, ROW_OVERSCAN);
    const columnsShown = columnSpan(starts, view.left - numberWidth, view.width, COLUMN_OVERSCAN);
    return { widths, starts, headerHeight, rowsShown, columnsShown };
  };
  const sameSpan = (a: Span, b: Span) => a.start === b.start && a.end === b.end;
  const { viewport, onScroll } = useGridViewport(scroller, (before, after) => {
    if (before.width !== after.width || before.height !== after.height) return true;
    const [a, b] = [layout(before), layout(after)];
    return !sameSpan(a.rowsShown, b.rowsShown) || !sameSpan(a.columnsShown, b.columnsShown);
  });
  const { widths, starts, headerHeight, rowsShown, columnsShown } = layout(viewport);
  const dataWidth = starts[starts.length - 1];
  const leftSpace = starts[columnsShown.start];
  const rightSpace = dataWidth - starts[columnsShown.end];
  // Kept while the same columns are in view, so that rows the cursor leaves alone stay drawn.
  const shownColumns = useMemo(() => columns.slice(columnsShown.start, columnsShown.end), [columns, columnsShown.start, columnsShown.end]);
  const range = useMemo(() => (cursor ? cursorRange(cursor) : null), [cursor]);
  // Rows are keyed by their slot in a ring as long as the most rows the window can hold, so
  // that rows are drawn by the same elements while scrolling instead of by new ones. Recomputed
  // the same way however often React renders, since it only depends on what was drawn last.
  const slotCount = Math.ceil(viewport.height / style.rowHeight) + 2 + 2 * ROW_OVERSCAN;
  const rowSlots = useRef<RowSlots | null>(null);
  const slots = nextRowSlots(rowSlots.current, rowsShown, slotCount);
  rowSlots.current = slots;

  /** Scrolls the least distance that shows the given cell whole. */
  const reveal = (row: number, col: number) => {
    const box = scroller.current;
    if (!box) return;
    const headerHeight = head.current?.offsetHeight ?? 0;
    box.scrollTop = scrollToShow(box.scrollTop, box.clientHeight - headerHeight, row * style.rowHeight, style.rowHeight);
    box.scrollLeft = scrollToShow(box.scrollLeft, box.clientWidth, numberWidth + starts[col], widths[col]);
    // Draw the rows of the new position now rather than on the scroll event of the next frame.
    onScroll();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTableElement>) => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (props.editing && event.key === "Enter" && !ctrl && !event.shiftKey && cursor) {
      event.preventDefault();
      props.editing.onActivate(cursor.focus.row, cursor.focus.col);
      return;
    }
    if (ctrl && (event.key === "c" || event.key === "C") && cursor) {
      event.preventDefault();
      const text = rangeToTsv(cursorRange(cursor), (row, col) => copiedText(cellValue(rows[row], columns[col])));
      void copy(text);
      return;
    }
    const box = scroller.current;
    const pageRows = box ? Math.floor((box.clientHeight - (head.current?.offsetHeight ?? 0)) / style.rowHeight) : 10;
    const next = moveCursor(cursor, { key: event.key, shift: event.shiftKey, ctrl }, rows.length, columns.length, pageRows);
    if (next === null) return;
    event.preventDefault();
    setCursor(next);
    reveal(next.focus.row, next.focus.col);
    if (props.selectedRows && event.shiftKey && next.focus.row !== cursor?.focus.row) {
      props.onSelectRow(startRow + next.focus.row + 1, "extend", startRow + next.anchor.row + 1);
    }
  };

  const onBodyClick = (event: MouseEvent<HTMLTableSectionElement>) => {
    const target = event.target as HTMLElement;
    const tr = target.closest<HTMLElement>("tr[data-row]");
    if (!tr) return;
    const row = Number(tr.dataset.row);
    const td = target.closest<HTMLElement>("td[data-col]");
    if (td) {
      setCursor(clickCursor(cursor, { row, col: Number(td.dataset.col) }, event.shiftKey));
      table.current?.focus({ preventScroll: true });
    }
    props.onSelectRow(startRow + row + 1, event.shiftKey ? "extend" : event.ctrlKey || event.metaKey ? "toggle" : "only");
  };

  const onBodyDoubleClick = (event: MouseEvent<HTMLTableSectionElement>) => {
    if (!props.editing) return;
    const target = event.target as HTMLElement;
    const tr = target.closest<HTMLElement>("tr[data-row]");
    const td = target.closest<HTMLElement>("td[data-col]");
    if (tr && td) props.editing.onActivate(Number(tr.dataset.row), Number(td.dataset.col));
  };
  const open = props.editing?.open ?? null;
  const refocus = () => table.current?.focus({ preventScroll: true });

  // How far down the table is moved: its first drawn row where that row belongs.
  const shift = rowsShown.start * style.rowHeight;
  const focusShown = cursor && cursor.focus.row >= rowsShown.start && cursor.focus.row < rowsShown.end;

  return (
    <div ref={scroller} className={style.scroller} onScroll={onScroll}>
      <div style={{ position: "relative", width: numberWidth + dataWidth, height: rows.length * style.rowHeight + headerHeight, ...stripes(style.rowHeight, headerHeight) }}>
        <table
          data-testid={style.testId}
          role="grid"
          aria-rowcount={rows.length + 1}
          aria-colcount={columns.length + 1}
          aria-multiselectable="true"
          aria-activedescendant={focusShown ? cellId(gridId, cursor.focus.row, cursor.focus.col) : undefined}
          ref={table}
          tabIndex={0}
          onKeyDown={onKeyDown}
          className={cn(style.table, "absolute top-0 left-0 outline-none")}
          // Moved by a transform rather than by its top: a new top would move every cell's
          // place on the page, and the browser would repaint all of them, not only the changed.
          style={{ transform: `translateY(${shift}px)`, width: numberWidth + dataWidth }}
        >
          {/* A sticky offset counts from where the table is laid out, which the transform
              leaves at the top of the rows: the header sticks that much higher, so that it is
              drawn at the top of the box. */}
          <thead ref={head} className={style.head} style={{ top: -shift }}>
            <tr aria-rowindex={1}>
              <th className={style.numberHead} style={{ width: numberWidth }} aria-colindex={1}>
                #
              </th>
              {leftSpace > 0 && <th aria-hidden="true" role="presentation" className={style.header(null)} style={{ width: leftSpace }} />}
              {shownColumns.map((column, index) => {
                const col = columnsShown.start + index;
                const key = columnKey(column);
                const sortDir = sort?.column === String(key) ? sort.dir : null;
                return (
                  <th
                    key={`${col}:${key}`}
                    role="columnheader"
                    aria-colindex={col + 2}
                    aria-sort={style.marksState ? ariaSort(sortDir) : undefined}
                    data-column={style.marksState ? column.name : undefined}
                    onClick={() => props.onSort(String(key), column)}
                    className={style.header(sortDir)}
                    style={{ width: widths[col] }}
                  >
                    {props.renderHeader(column, sortDir)}
                    <ColumnResizer
                      name={column.name}
                      width={widths[col]}
                      onResize={(width) => setDragged((current) => ({ ...current, [String(key)]: width }))}
                    />
                  </th>
                );
              })}
              {rightSpace > 0 && <th aria-hidden="true" role="presentation" className={style.header(null)} style={{ width: rightSpace }} />}
            </tr>
          </thead>
          <tbody onClick={onBodyClick} onDoubleClick={onBodyDoubleClick} onMouseDown={(event) => event.shiftKey && event.preventDefault()}>
            {rows.slice(rowsShown.start, rowsShown.end).map((row, offset) => {
              const index = rowsShown.start + offset;
              const rowNumber = startRow + index + 1;
              const inRows = range !== null && index >= range.top && index <= range.bottom;
              return (
                <GridRow
                  key={slotOf(slots, index)}
                  style={style}
                  columns={shownColumns}
                  firstColumn={columnsShown.start}
                  leftSpace={leftSpace}
                  rightSpace={rightSpace}
                  row={row}
                  index={index}
                  rowNumber={rowNumber}
                  selected={props.selectedRows ? props.selectedRows.has(rowNumber) : selectedRow === rowNumber}
                  range={inRows ? range : null}
                  focusCol={cursor && cursor.focus.row === index ? cursor.focus.col : null}
                  gridId={gridId}
                  onExpand={props.onExpand}
                  marks={props.editing?.marks(index) ?? null}
                />
              );
            })}
          </tbody>
        </table>
        {open !== null && open.row < rows.length && open.col < columns.length && (
          <div
            className="absolute z-20"
            style={{
              top: headerHeight + open.row * style.rowHeight,
              left: numberWidth + starts[open.col],
              minWidth: widths[open.col],
            }}
          >
            {props.editing?.renderEditor(refocus)}
          </div>
        )}
      </div>
    </div>
  );
}

/**
 * Every other row's stripe, drawn behind the rows rather than by each of them: a row element
 * that takes over another row keeps its look, so paging through rows only changes text.
 */
const stripes = (rowHeight: number, headerHeight: number) => ({
  backgroundColor: "var(--surface)",
  backgroundImage: `linear-gradient(to bottom, transparent ${rowHeight}px, var(--surface-alt) ${rowHeight}px)`,
  backgroundSize: `100% ${2 * rowHeight}px`,
  backgroundPosition: `0 ${headerHeight}px`,
});

const cellId = (gridId: string, row: number, col: number) => `${gridId}-${row}-${col}`;

const ariaSort = (sortDir: SortDir | null) =>
  sortDir === "asc" ? "ascending" : sortDir === "desc" ? "descending" : "none";

interface GridRowProps {
  style: GridStyle;
  /** The columns in view, the first of them being column `firstColumn` of the grid. */
  columns: readonly GridColumn[];
  firstColumn: number;
  leftSpace: number;
  rightSpace: number;
  row: GridRowData;
  /** The row's place among the grid's rows, counted from 0. */
  index: number;
  rowNumber: number;
  selected: boolean;
  /** The selected range when it takes in this row. */
  range: CellRange | null;
  focusCol: number | null;
  gridId: string;
  onExpand: (value: FullValue) => void;
  marks?: GridRowMarks | null;
}

const PENDING_ROW = {
  new: "bg-emerald-500/10 dark:bg-emerald-400/15",
  deleted: "bg-red-500/10 text-ink-faint line-through dark:bg-red-400/15",
  changed: "",
} as const;

export const GridRow = memo(function GridRow(props: GridRowProps) {
  const { style, columns, firstColumn, row, index, range, focusCol, marks } = props;
  return (
    <tr
      data-row={index}
      data-pending={marks?.kind ?? undefined}
      aria-rowindex={index + 2}
      aria-selected={style.marksState ? props.selected : undefined}
      className={cn(style.row, props.selected && "bg-brand-tint", marks?.kind && PENDING_ROW[marks.kind])}
      style={{ height: style.rowHeight }}
    >
      <td
        role="rowheader"
        aria-colindex={1}
        title={marks?.error}
        data-row-error={marks?.error}
        className={cn(
          style.numberCell,
          marks?.error && "bg-red-500/20 font-semibold text-[#dc2626] dark:text-red-300",
          // A pending row's own colour hides the selection's: a bar at its start shows it.
          props.selected && marks?.kind && "shadow-[inset_3px_0_0_var(--primary)]",
        )}
      >
        {marks?.error ? "!" : marks?.kind === "new" ? "+" : props.rowNumber}
      </td>
      {props.leftSpace > 0 && <td aria-hidden="true" role="presentation" className={style.cell} />}
      {columns.map((column, offset) => {
        const col = firstColumn + offset;
        const focused = focusCol === col;
        const chosen = range !== null && inRange(range, index, col);
        const changed = marks?.kind !== "deleted" && marks?.changed.has(column.name) === true;
        const showsDefault = marks?.defaults.has(column.name) === true;
        return (
          <td
            key={`${col}:${columnKey(column)}`}
            id={focused ? cellId(props.gridId, index, col) : undefined}
            role="gridcell"
            data-col={col}
            aria-colindex={col + 2}
            aria-selected={chosen || undefined}
            data-changed={changed || undefined}
            className={cn(
              style.cell,
              changed && "bg-amber-400/25 dark:bg-amber-300/20",
              chosen && "bg-primary/10 dark:bg-primary/25",
              focused && "outline-2 -outline-offset-2 outline-primary",
            )}
          >
            <div className="h-5 truncate leading-5">
              {showsDefault ? (
                <span data-default className="font-mono text-[11px] text-ink-ghost italic">
                  {column.defaultText ?? "DEFAULT"}
                </span>
              ) : (
                <CellContent
                  value={cellValue(row, column)}
                  type={column.type}
                  look={style.look}
                  encoding={column.encoding}
                  onExpand={props.onExpand}
                />
              )}
            </div>
          </td>
        );
      })}
      {props.rightSpace > 0 && <td aria-hidden="true" role="presentation" className={style.cell} />}
    </tr>
  );
});
