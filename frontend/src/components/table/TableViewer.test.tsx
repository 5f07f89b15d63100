import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ColumnMeta, TableDataResult } from "@/lib/bridge";
import { installShell, makeFakeApp, removeShell } from "@/test/fakeShell";
import { useState } from "react";
import { TableViewer } from "./TableViewer";
import { INITIAL_TABLE_VIEW } from "./tableView";

const SESSION = "s-1";
const COLUMNS: ColumnMeta[] = [
  { name: "id", type: "INTEGER", nullable: false, defaultValue: null, isPrimaryKey: true },
  { name: "name", type: "VARCHAR(40)", nullable: false, defaultValue: null, isPrimaryKey: false },
  { name: "note", type: "TEXT", nullable: true, defaultValue: null, isPrimaryKey: false },
];

/** A table of `total` rows served page by page, like the backend (page counted from 1). */
function serve(total: number) {
  const fake = makeFakeApp();
  fake.App.GetTableSchema.mockResolvedValue(COLUMNS);
  fake.App.GetTableData.mockImplementation(async (_s, _t, page, pageSize) => {
    const rows = [];
    for (let id = (page - 1) * pageSize + 1; id <= Math.min(total, page * pageSize); id++) {
      rows.push({ id, name: `item ${id}`, note: id % 2 ? null : "x".repeat(50) });
    }
    return { rows: rows.length ? rows : null, rowCount: rows.length, totalRows: total, page, pageSize };
  });
  installShell({ bindings: fake.bindings });
  return fake;
}

const lastDataCall = (fake: ReturnType<typeof serve>) => fake.App.GetTableData.mock.calls.at(-1)!.slice(2);
const range = () => screen.getByTestId("rows-range").textContent;
const header = (name: string) => screen.getByTestId("table-grid").querySelector(`th[data-column="${name}"]`)!;

describe("the table viewer", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("shows the first page with its footer, counts and page buttons", async () => {
    const fake = serve(120);
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    await waitFor(() => expect(range()).toBe("Rows 1–50 of 120"), { timeout: 10_000 });
    expect(fake.App.GetTableSchema).toHaveBeenCalledWith(SESSION, "items");
    expect(lastDataCall(fake)).toEqual([1, 50, "", ""]);
    expect(screen.getByTestId("row-counts").textContent).toBe("120 of 120 rows · 3 cols");
    const pager = screen.getByRole("navigation", { name: "Pages" });
    expect(within(pager).getAllByRole("button", { name: /^Page / }).map((b) => b.textContent)).toEqual(["1", "2", "3"]);
    expect((within(pager).getByRole("button", { name: "Previous page" }) as HTMLButtonElement).disabled).toBe(true);
    // Header: the PK mark and the declared type without its length.
    expect(header("id").textContent).toContain("PK");
    expect(header("name").textContent).toBe("textnameVARCHAR");

    fireEvent.click(within(pager).getByRole("button", { name: "Last page" }));
    await waitFor(() => expect(range()).toBe("Rows 101–120 of 120"));
    expect(lastDataCall(fake)).toEqual([3, 50, "", ""]);
  });

  it("sorts on the server: ascending, descending, off, each time from the first page", async () => {
    const fake = serve(120);
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    await waitFor(() => expect(range()).toBe("Rows 1–50 of 120"), { timeout: 10_000 });
    fireEvent.click(screen.getByRole("button", { name: "Page 2" }));
    await waitFor(() => expect(range()).toBe("Rows 51–100 of 120"));
    for (const dir of ["asc", "desc", ""]) {
      fireEvent.click(header("name"));
      await waitFor(() => expect(lastDataCall(fake)).toEqual([1, 50, dir ? "name" : "", dir]));
    }
    await waitFor(() => expect(range()).toBe("Rows 1–50 of 120"));
    expect(header("name").getAttribute("aria-sort")).toBe("none");
  });

  it("a new page size returns to the first page", async () => {
    const fake = serve(45);
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    await waitFor(() => expect(range()).toBe("Rows 1–45 of 45"), { timeout: 10_000 });
    fireEvent.click(screen.getByRole("button", { name: "25" }));
    await waitFor(() => expect(range()).toBe("Rows 1–25 of 45"));
    fireEvent.click(screen.getByRole("button", { name: "Page 2" }));
    await waitFor(() => expect(range()).toBe("Rows 26–45 of 45"));
    fireEvent.click(screen.getByRole("button", { name: "100" }));
    await waitFor(() => expect(lastDataCall(fake)).toEqual([1, 100, "", ""]));
    await waitFor(() => expect(range()).toBe("Rows 1–45 of 45"));
  });

  it("filters the loaded page only; copy still writes the whole page", async () => {
    serve(3);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    await waitFor(() => expect(range()).toBe("Rows 1–3 of 3"), { timeout: 10_000 });
    const filter = screen.getByPlaceholderText("Filter items…");
    fireEvent.change(filter, { target: { value: "ITEM 2" } });
    expect(screen.getByTestId("row-counts").textContent).toBe("1 filtered · of 3 rows · 3 cols");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByText("Copied");
    expect(writeText).toHaveBeenCalledWith(
      `id\tname\tnote\n1\titem 1\tNULL\n2\titem 2\t${"x".repeat(50)}\n3\titem 3\tNULL`,
    );

    fireEvent.change(filter, { target: { value: "nothing like it" } });
    expect(screen.getByTestId("no-rows").textContent).toBe('No rows match "nothing like it"');
    fireEvent.click(screen.getByRole("button", { name: "Clear filter" }));
    expect(screen.getAllByRole("row")).toHaveLength(4);
  });

  it("shows a long value whole in the full-value window; a click inside keeps it open", async () => {
    serve(2);
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    await waitFor(() => expect(range()).toBe("Rows 1–2 of 2"), { timeout: 10_000 });
    fireEvent.click(screen.getByRole("button", { name: "Show full value" }));
    const dialog = screen.getByRole("dialog", { name: "Full value" });
    expect(dialog.querySelector("pre")!.textContent).toBe("x".repeat(50));
    fireEvent.click(dialog);
    expect(screen.queryByTestId("expand-modal")).not.toBeNull();
    fireEvent.click(screen.getByTestId("expand-modal"));
    expect(screen.queryByTestId("expand-modal")).toBeNull();
  });

  it("a failed load shows the plain-text fallback and Retry asks again", async () => {
    const fake = serve(2);
    fake.App.GetTableData.mockRejectedValueOnce("count rows: no such table: items");
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    expect(await screen.findByTestId("table-error", {}, { timeout: 10_000 })).toHaveProperty(
      "textContent",
      "Failed to fetch data",
    );
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(range()).toBe("Rows 1–2 of 2"));
  });

  it("a sort the engine refuses shows the engine's words", async () => {
    const fake = serve(2);
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    await waitFor(() => expect(range()).toBe("Rows 1–2 of 2"), { timeout: 10_000 });
    const refusal = "fetch data: query failed: ERROR: could not identify an ordering operator for type json";
    fake.App.GetTableData.mockRejectedValueOnce(refusal);
    fireEvent.click(header("name"));
    expect(await screen.findByTestId("table-error")).toHaveProperty("textContent", refusal);
  });

  it("keeps only the newest answer when pages are clicked faster than they arrive", async () => {
    const fake = serve(300);
    render(<TableViewer sessionId={SESSION} tableName="items" />);
    await waitFor(() => expect(range()).toBe("Rows 1–50 of 300"), { timeout: 10_000 });
    let releaseSlow!: () => void;
    const slow = new Promise<void>((resolve) => (releaseSlow = resolve));
    const served = fake.App.GetTableData.getMockImplementation()!;
    fake.App.GetTableData.mockImplementationOnce(async (...args) => {
      await slow;
      return served(...args);
    });
    fireEvent.click(screen.getByRole("button", { name: "Page 2" }));
    fireEvent.click(screen.getByRole("button", { name: "Page 3" }));
    await waitFor(() => expect(range()).toBe("Rows 101–150 of 300"));
    await act(async () => releaseSlow());
    expect(range()).toBe("Rows 101–150 of 300");
    expect(screen.getAllByRole("row")[1].textContent).toContain("101");
  });

  describe("editing", () => {
    const cell = (row: number, col: number) =>
      screen.getByTestId("table-grid").querySelector(`tr[data-row="${row}"] td[data-col="${col}"]`)!;
    const loaded = async () => waitFor(() => expect(range()).toBe("Rows 1–3 of 3"), { timeout: 10_000 });

    it("says on hover why a table cannot be edited", async () => {
      const fake = serve(3);
      const { unmount } = render(<TableViewer sessionId={SESSION} tableName="items" readOnly />);
      await loaded();
      expect(screen.getByTestId("edit-toolbar").getAttribute("title")).toBe("Read-only connection");
      expect((screen.getByRole("button", { name: "Add row" }) as HTMLButtonElement).disabled).toBe(true);
      unmount();
      fake.App.GetTableSchema.mockResolvedValue(COLUMNS.map((column) => ({ ...column, isPrimaryKey: false })));
      render(<TableViewer sessionId={SESSION} tableName="items" />);
      await loaded();
      expect(screen.getByTestId("edit-toolbar").getAttribute("title")).toBe("No primary key: rows cannot be addressed safely");
      fireEvent.doubleClick(cell(0, 1));
      expect(screen.queryByTestId("cell-editor")).toBeNull();
      expect(screen.queryByTestId("pending-changes")).toBeNull();
    });

    it("edits a cell, reviews the backend's statements and applies them, then reloads", async () => {
      const fake = serve(3);
      const statements = [{ sql: "UPDATE \"items\" SET \"name\" = 'renamed' WHERE \"id\" = 1 AND \"name\" IS 'item 1'", row: "id = 1" }];
      fake.App.ApplyTableChanges.mockImplementation(async (_s, _t, _c, preview) => ({
        statements,
        applied: !preview,
        rowsAffected: preview ? 0 : 1,
      }));
      render(<TableViewer sessionId={SESSION} tableName="items" dbType="sqlite" />);
      await loaded();
      fireEvent.doubleClick(cell(0, 1));
      const input = screen.getByRole("textbox", { name: "Edit name" });
      fireEvent.change(input, { target: { value: "renamed" } });
      fireEvent.keyDown(input, { key: "Enter" });
      expect(screen.queryByTestId("cell-editor")).toBeNull();
      expect(screen.getByTestId("pending-changes").textContent).toContain("1 pending change");
      expect(cell(0, 1).getAttribute("data-changed")).toBe("true");
      expect(cell(0, 1).textContent).toBe("renamed");

      // Escape leaves a cell as it was.
      fireEvent.doubleClick(cell(1, 1));
      fireEvent.change(screen.getByRole("textbox", { name: "Edit name" }), { target: { value: "no" } });
      fireEvent.keyDown(screen.getByRole("textbox", { name: "Edit name" }), { key: "Escape" });
      expect(cell(1, 1).textContent).toBe("item 2");

      fireEvent.click(screen.getByRole("button", { name: "Review" }));
      const dialog = await screen.findByTestId("review-changes");
      const change = { kind: "update", key: { id: 1 }, values: { name: "renamed" }, old: { name: "item 1" }, defaults: [] };
      expect(fake.App.ApplyTableChanges).toHaveBeenLastCalledWith(SESSION, "items", [change], true);
      await waitFor(() => expect(within(dialog).getAllByTestId("review-statement")).toHaveLength(1));
      const dataCalls = fake.App.GetTableData.mock.calls.length;
      fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
      await waitFor(() => expect(screen.queryByTestId("review-changes")).toBeNull());
      expect(fake.App.ApplyTableChanges).toHaveBeenLastCalledWith(SESSION, "items", [change], false);
      expect(screen.queryByTestId("pending-changes")).toBeNull();
      await waitFor(() => expect(fake.App.GetTableData.mock.calls.length).toBeGreaterThan(dataCalls));
    });

    it("keeps the pending changes in the tab's view, so they outlive a switch to another tab", async () => {
      serve(3);
      function Tab() {
        const [view, setView] = useState(INITIAL_TABLE_VIEW);
        const [shown, setShown] = useState(true);
        return (
          <>
            <button onClick={() => setShown(!shown)}>switch</button>
            {shown && <TableViewer sessionId={SESSION} tableName="items" view={view} onViewChange={setView} />}
          </>
        );
      }
      render(<Tab />);
      await loaded();
      fireEvent.click(screen.getByRole("button", { name: "Add row" }));
      expect(screen.getByTestId("pending-changes").textContent).toContain("1 pending change");
      fireEvent.click(screen.getByRole("button", { name: "switch" }));
      expect(screen.queryByTestId("pending-changes")).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "switch" }));
      await loaded();
      expect(screen.getByTestId("pending-changes").textContent).toContain("1 pending change");
    });

    it("selects rows by click, Shift and Ctrl (and Shift+Down), and Delete marks every selected row", async () => {
      const fake = serve(5);
      fake.App.ApplyTableChanges.mockResolvedValue({ statements: [], applied: false, rowsAffected: 0 });
      render(<TableViewer sessionId={SESSION} tableName="items" />);
      await waitFor(() => expect(range()).toBe("Rows 1–5 of 5"), { timeout: 10_000 });
      const grid = screen.getByTestId("table-grid");
      const selected = () => [...grid.querySelectorAll('tr[aria-selected="true"]')].map((tr) => Number(tr.getAttribute("data-row")));
      fireEvent.click(cell(1, 1));
      expect(selected()).toEqual([1]);
      fireEvent.click(cell(3, 1), { shiftKey: true });
      expect(selected()).toEqual([1, 2, 3]);
      fireEvent.click(cell(2, 0), { ctrlKey: true });
      expect(selected()).toEqual([1, 3]);
      fireEvent.click(cell(4, 0), { metaKey: true });
      expect(selected()).toEqual([1, 3, 4]);
      // A plain click selects one row again; Shift+Down grows the selection from it.
      fireEvent.click(cell(0, 1));
      fireEvent.keyDown(grid, { key: "ArrowDown", shiftKey: true });
      expect(selected()).toEqual([0, 1]);
      fireEvent.keyDown(grid, { key: "ArrowDown" });
      expect(selected()).toEqual([0, 1]);

      // A new row among the selected ones is simply dropped.
      fireEvent.click(screen.getByRole("button", { name: "Add row" }));
      fireEvent.click(cell(0, 1), { ctrlKey: true });
      expect(selected()).toEqual([0, 1, 2]);
      fireEvent.click(screen.getByRole("button", { name: "Delete" }));
      expect(screen.getByTestId("pending-changes").textContent).toContain("2 pending changes");
      expect([...grid.querySelectorAll('tr[data-pending="deleted"]')].map((tr) => tr.textContent?.slice(0, 1))).toEqual(["1", "2"]);
      expect(screen.getByRole("button", { name: "Delete" }).getAttribute("aria-pressed")).toBe("true");
      fireEvent.click(screen.getByRole("button", { name: "Review" }));
      await screen.findByTestId("review-changes");
      expect(fake.App.ApplyTableChanges).toHaveBeenLastCalledWith(
        SESSION,
        "items",
        [
          { kind: "delete", key: { id: 1 } },
          { kind: "delete", key: { id: 2 } },
        ],
        true,
      );
    });

    it("edits a key-less table by the rowids that come with its rows, without showing them", async () => {
      const fake = serve(3);
      fake.App.GetTableSchema.mockResolvedValue(COLUMNS.map((column) => ({ ...column, isPrimaryKey: false })));
      const page = (await fake.App.GetTableData(SESSION, "items", 1, 50, "", "")) as TableDataResult;
      fake.App.GetTableData.mockResolvedValue({ ...page, rowIdName: "rowid", rowIds: [7, 8, 9] });
      fake.App.ApplyTableChanges.mockResolvedValue({ statements: [], applied: false, rowsAffected: 0 });
      render(<TableViewer sessionId={SESSION} tableName="items" />);
      await loaded();
      expect(screen.getByTestId("edit-toolbar").getAttribute("title")).toBeNull();
      expect(screen.getByTestId("row-counts").textContent).toBe("3 of 3 rows · 3 cols");
      expect(screen.getByTestId("table-grid").querySelector('th[data-column="rowid"]')).toBeNull();
      fireEvent.doubleClick(cell(1, 1));
      fireEvent.change(screen.getByRole("textbox", { name: "Edit name" }), { target: { value: "renamed" } });
      fireEvent.keyDown(screen.getByRole("textbox", { name: "Edit name" }), { key: "Enter" });
      fireEvent.click(screen.getByRole("button", { name: "Review" }));
      await screen.findByTestId("review-changes");
      expect(fake.App.ApplyTableChanges).toHaveBeenLastCalledWith(
        SESSION,
        "items",
        [{ kind: "update", key: { rowid: 8 }, values: { name: "renamed" }, old: { name: "item 2" }, defaults: [] }],
        true,
      );
    });

    it("a failed apply keeps every change pending and marks the row it names", async () => {
      const fake = serve(3);
      fake.App.ApplyTableChanges.mockImplementation(async (_s, _t, _c, preview) => {
        if (!preview) throw new Error("row with id = 2 was changed or deleted by someone else");
        return { statements: [{ sql: "DELETE FROM items WHERE id = 2", row: "id = 2" }, { sql: "INSERT INTO items DEFAULT VALUES", row: "new row 1" }] };
      });
      render(<TableViewer sessionId={SESSION} tableName="items" />);
      await loaded();
      fireEvent.click(cell(1, 1));
      fireEvent.click(screen.getByRole("button", { name: "Delete" }));
      fireEvent.click(screen.getByRole("button", { name: "Add row" }));
      expect(screen.getByTestId("pending-changes").textContent).toContain("2 pending changes");
      const grid = screen.getByTestId("table-grid");
      expect(grid.querySelector('tr[data-row="0"]')!.getAttribute("data-pending")).toBe("new");
      expect(grid.querySelector('tr[data-row="2"]')!.getAttribute("data-pending")).toBe("deleted");
      // The new row's note shows NULL in grey: its default.
      expect(cell(0, 2).querySelector("[data-default]")!.textContent).toBe("NULL");

      fireEvent.click(screen.getByRole("button", { name: "Review" }));
      const dialog = await screen.findByTestId("review-changes");
      await waitFor(() => expect(within(dialog).getAllByTestId("review-statement")).toHaveLength(2));
      fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
      await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toContain("someone else"));
      fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
      expect(screen.getByTestId("pending-changes").textContent).toContain("2 pending changes");
      expect(grid.querySelector('tr[data-row="2"] [data-row-error]')!.getAttribute("title")).toBe(
        "row with id = 2 was changed or deleted by someone else",
      );

      fireEvent.click(screen.getByRole("button", { name: "Discard" }));
      expect(screen.queryByTestId("pending-changes")).toBeNull();
      expect(grid.querySelector("tr[data-pending]")).toBeNull();
    });
  });
});
