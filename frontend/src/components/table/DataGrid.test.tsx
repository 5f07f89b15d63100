import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { CHAT_GRID, DataGrid, type GridColumn, type GridRowData } from "./DataGrid";

// The scroll box's size: jsdom lays nothing out, so the grid is told what it would measure.
function boxSize(width: number, height: number) {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(height);
}

function grid(columns: GridColumn[], rows: GridRowData[], onSort = vi.fn()) {
  render(
    <DataGrid
      style={CHAT_GRID}
      columns={columns}
      rows={rows}
      startRow={0}
      sort={null}
      selectedRow={null}
      renderHeader={(column) => <span className="font-mono">{column.name}</span>}
      onSort={onSort}
      onSelectRow={() => {}}
      onExpand={() => {}}
    />,
  );
  const table = screen.getByRole("grid");
  return { table, scroller: table.parentElement!.parentElement!, onSort };
}

const bodyRows = (table: HTMLElement) => [...table.querySelectorAll("tbody tr")] as HTMLElement[];
const rowNumbers = (table: HTMLElement) => bodyRows(table).map((row) => Number(row.firstElementChild!.textContent));
const headerNames = (table: HTMLElement) => [...table.querySelectorAll('th[role="columnheader"]')].map((th) => th.textContent);

const wide = Array.from({ length: 30 }, (_, c) => ({ name: `c${c}`, type: "text" as const }));
const manyRows = Array.from({ length: 10_000 }, (_, r) => Object.fromEntries(wide.map((column, c) => [column.name, `r${r}c${c}`])));

describe("the grid", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("puts only the rows and columns in view in the document, and follows the scroll", () => {
    boxSize(600, 300);
    const { table, scroller } = grid(wide, manyRows);
    expect(table.getAttribute("aria-rowcount")).toBe("10001");
    expect(table.getAttribute("aria-colcount")).toBe("31");
    // 300 px of 29 px rows, and the overscan below.
    const first = rowNumbers(table);
    expect(first[0]).toBe(1);
    expect(first.length).toBeLessThan(20);
    const shownHeaders = headerNames(table);
    expect(shownHeaders[0]).toBe("c0");
    expect(shownHeaders.length).toBeLessThan(16);

    scroller.scrollTop = 29 * 5000;
    scroller.scrollLeft = 100_000; // past the right edge: the last columns show
    fireEvent.scroll(scroller);
    const numbers = rowNumbers(table);
    expect(numbers).toContain(5001);
    expect(numbers.length).toBeLessThan(30);
    const row = bodyRows(table).find((tr) => tr.firstElementChild!.textContent === "5001")!;
    expect(row.getAttribute("aria-rowindex")).toBe("5002");
    expect(headerNames(table).at(-1)).toBe("c29");
    expect(headerNames(table)).not.toContain("c0");
    const lastCell = row.querySelector('[role="gridcell"]:last-of-type')!;
    expect(lastCell.getAttribute("aria-colindex")).toBe("31");
    expect(lastCell.textContent).toBe("r5000c29");
    // The table sits where its first drawn row belongs; the box holds the height of every row.
    const shift = /^translateY\((\d+)px\)$/.exec(table.style.transform);
    expect(Number(shift?.[1])).toBe(29 * Number(row.dataset.row) - 29 * (numbers.indexOf(5001)));
    // The sticky header sticks as far up as the table was moved down, to stay at the top.
    expect(table.querySelector("thead")!.style.top).toBe(`-${shift?.[1]}px`);
    expect(parseInt((table.parentElement as HTMLElement).style.height)).toBe(29 * 10_000);
  });

  it("moves the focused cell with the keyboard and copies the selected range as TSV", async () => {
    boxSize(800, 29 * 5);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const columns = ["id", "name", "note"].map((name) => ({ name, type: "text" as const }));
    const rows = Array.from({ length: 40 }, (_, r) => ({ id: r + 1, name: r === 1 ? "tab\there" : `n${r + 1}`, note: r === 2 ? "two\nlines" : null }));
    const { table, scroller } = grid(columns, rows);
    const focused = () => {
      const cell = document.getElementById(table.getAttribute("aria-activedescendant") ?? "")!;
      return [Number(cell.closest("tr")!.getAttribute("aria-rowindex")) - 2, Number(cell.getAttribute("aria-colindex")) - 2];
    };
    const press = (key: string, mods: object = {}) => fireEvent.keyDown(table, { key, ...mods });

    fireEvent.click(table.querySelector('[role="gridcell"]')!);
    expect(focused()).toEqual([0, 0]);
    press("ArrowDown");
    press("ArrowRight");
    expect(focused()).toEqual([1, 1]);
    press("ArrowDown", { shiftKey: true });
    press("ArrowRight", { shiftKey: true });
    expect(focused()).toEqual([2, 2]);
    expect(table.querySelectorAll('[aria-selected="true"]')).toHaveLength(4);
    press("c", { ctrlKey: true });
    await vi.waitFor(() => expect(writeText).toHaveBeenCalledWith('"tab\there"\tNULL\nn3\t"two\nlines"'));

    press("Home");
    expect(focused()).toEqual([2, 0]);
    press("End", { ctrlKey: true });
    expect(focused()).toEqual([39, 2]);
    expect(scroller.scrollTop).toBe(29 * 40 - 29 * 5);
    press("Home", { ctrlKey: true });
    expect(focused()).toEqual([0, 0]);
    expect(scroller.scrollTop).toBe(0);
    press("PageDown");
    expect(focused()).toEqual([5, 0]);

    // Shift+click selects from the focused cell; C without Ctrl copies nothing.
    fireEvent.click(screen.getByText("n3"), { shiftKey: true });
    expect(table.querySelectorAll('[aria-selected="true"]')).toHaveLength(8);
    writeText.mockClear();
    press("c");
    expect(writeText).not.toHaveBeenCalled();
  });

  it("drags a column wider or narrower without sorting it, never under the minimum", () => {
    boxSize(2000, 300);
    const columns = ["a", "b"].map((name) => ({ name, type: "text" as const }));
    const { table, onSort } = grid(columns, [{ a: "x", b: "y" }]);
    const header = () => table.querySelector('th[role="columnheader"]') as HTMLElement;
    const grip = screen.getByRole("separator", { name: "Resize a" });
    const start = parseInt(header().style.width);
    fireEvent.pointerDown(grip, { clientX: 100, pointerId: 1 });
    fireEvent.pointerMove(grip, { clientX: 160, pointerId: 1 });
    fireEvent.pointerUp(grip, { clientX: 170, pointerId: 1 });
    fireEvent.click(grip);
    expect(parseInt(header().style.width)).toBe(start + 70);
    fireEvent.pointerMove(grip, { clientX: 400, pointerId: 1 });
    expect(parseInt(header().style.width)).toBe(start + 70);
    fireEvent.pointerDown(grip, { clientX: 500, pointerId: 1 });
    fireEvent.pointerUp(grip, { clientX: 0, pointerId: 1 });
    expect(parseInt(header().style.width)).toBe(48);
    expect(onSort).not.toHaveBeenCalled();
  });

  it("reads list rows by position, so columns of the same name each keep their values", () => {
    const columns = [
      { name: "a", type: "number" as const, key: 0 },
      { name: "a", type: "number" as const, key: 1 },
    ];
    const { table, onSort } = grid(columns, [[1, 2]]);
    expect(headerNames(table)).toEqual(["a", "a"]);
    expect([...table.querySelectorAll('[role="gridcell"]')].map((cell) => cell.textContent)).toEqual(["1", "2"]);
    fireEvent.click(table.querySelectorAll('th[role="columnheader"]')[1]);
    expect(onSort.mock.calls[0][0]).toBe("1");
  });
});
