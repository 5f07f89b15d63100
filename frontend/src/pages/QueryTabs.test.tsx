import "../test/domShims";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ThemeProvider } from "@/components/ThemeProvider";
import { installShell, makeFakeApp, makeRuntime, removeShell, savedConnection } from "@/test/fakeShell";
import { DatabasePage } from "./DatabasePage";

// The editor itself (CodeMirror) is the end-to-end tests' business; here a text area stands
// in for it, so the workspace's handling of query tabs can be followed.
vi.mock("@/components/query/QueryPanel", () => ({
  default: (props: { tabId: string; initialSql: string; onTextChange: (tabId: string, sql: string) => void }) => (
    <textarea
      aria-label={`editor ${props.tabId}`}
      data-testid="stand-in-editor"
      defaultValue={props.initialSql}
      onChange={(event) => props.onTextChange(props.tabId, event.target.value)}
    />
  ),
}));

const SHOP = savedConnection({ id: 7, name: "Shop", type: "mysql", host: "db", database: "shop" });
const SESSION = "11111111-2222-4333-8444-555555555555";

function start(kept: Array<{ id: string; title: string; sql: string }> = []) {
  const fake = makeFakeApp([SHOP]);
  if (kept.length) fake.queryTabs.set(SHOP.id, kept);
  const runtime = makeRuntime();
  fake.App.CreateSession.mockResolvedValue(SESSION);
  fake.App.ListTables.mockResolvedValue(["order items", "orders"]);
  installShell({ bindings: fake.bindings, runtime });
  render(
    <ThemeProvider>
      <DatabasePage connection={SHOP} onBack={() => {}} onOpenSettings={() => {}} />
    </ThemeProvider>,
  );
  return { ...fake, runtime };
}

const tabLabels = () => screen.getAllByRole("tab").map((tab) => tab.textContent);
const shownEditor = async () => {
  const editors = await screen.findAllByTestId("stand-in-editor");
  return editors.find((editor) => !editor.closest(".hidden")) as HTMLTextAreaElement;
};

describe("query tabs in the workspace", () => {
  // The chat's code is loaded with the first chat tab; here once, up front.
  beforeAll(() => import("@/components/chat/ChatPanel"), 60_000);
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.clear();
  });
  afterEach(() => {
    cleanup();
    removeShell();
    vi.useRealTimers();
  });

  it("brings kept tabs back, opens new ones from the sidebar, the menu's event and a table's menu", async () => {
    const { App, runtime } = start([{ id: "kept-1", title: "Query 4", sql: "SELECT 4" }]);
    await waitFor(() => expect(tabLabels()).toEqual(["New session 1", "Query 4"]));

    fireEvent.click(screen.getByRole("button", { name: "New query" }));
    await waitFor(() => expect(tabLabels()).toEqual(["New session 1", "Query 4", "Query 5"]));
    await waitFor(() => expect(App.SaveQueryTab).toHaveBeenCalledWith(7, expect.objectContaining({ title: "Query 5", sql: "" })));
    expect(App.SaveQueryTab.mock.calls.some(([, tab]) => (tab as { id: string }).id === "kept-1")).toBe(false);

    act(() => runtime.emit("new-query", null));
    expect(tabLabels()).toEqual(["New session 1", "Query 4", "Query 5", "Query 6"]);

    fireEvent.keyDown(await screen.findByRole("button", { name: "Actions for order items" }, { timeout: 10_000 }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Query this table" }));
    expect(tabLabels()).toEqual(["New session 1", "Query 4", "Query 5", "Query 6", "Query 7"]);
    expect((await shownEditor()).value).toBe("SELECT * FROM `order items` LIMIT 100");
    // The menu did not also open the table.
    expect(screen.queryByRole("tab", { name: "order items" })).toBeNull();
  });

  it("keeps a tab's text once typing pauses, and forgets a closed tab", async () => {
    const { App } = start();
    fireEvent.click(screen.getByRole("button", { name: "New query" }));
    const editor = await shownEditor();
    const id = editor.getAttribute("aria-label")!.replace("editor ", "");
    await waitFor(() => expect(App.SaveQueryTab).toHaveBeenCalledTimes(1));
    fireEvent.change(editor, { target: { value: "SELECT" } });
    fireEvent.change(editor, { target: { value: "SELECT 1" } });
    await waitFor(() => expect(App.SaveQueryTab).toHaveBeenCalledTimes(2), { timeout: 3000 });
    expect(App.SaveQueryTab).toHaveBeenLastCalledWith(7, { id, title: "Query 1", sql: "SELECT 1" });

    fireEvent.change(editor, { target: { value: "SELECT 2" } });
    fireEvent.click(screen.getByRole("button", { name: "Close Query 1" }));
    await waitFor(() => expect(App.DeleteQueryTab).toHaveBeenCalledWith(7, id));
    // The save that was waiting when the tab closed never comes.
    await new Promise((resolve) => setTimeout(resolve, 900));
    expect(App.SaveQueryTab).toHaveBeenCalledTimes(2);
  });

  it("lists the history newest first under the search, opens an entry, and clears only after confirming", async () => {
    const { App, recordQuery } = start();
    recordQuery(7, { sql: "SELECT * FROM orders", ranAt: "2026-12-16T08:00:00Z", elapsedMs: 3, rowCount: 2, rowsAffected: 0, error: null });
    recordQuery(7, { sql: "DELETE FROM nowhere", ranAt: "2026-12-16T08:01:00Z", elapsedMs: 1, rowCount: 0, rowsAffected: 0, error: "no such table: nowhere" });
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const list = await screen.findByTestId("query-history-list");
    expect([...list.querySelectorAll('[data-testid="history-sql"]')].map((node) => node.textContent)).toEqual([
      "DELETE FROM nowhere",
      "SELECT * FROM orders",
    ]);
    fireEvent.change(screen.getByPlaceholderText("Search sessions…"), { target: { value: "ORDERS" } });
    expect([...list.querySelectorAll('[data-testid="history-sql"]')].map((node) => node.textContent)).toEqual(["SELECT * FROM orders"]);

    fireEvent.click(screen.getByText("SELECT * FROM orders"));
    expect(tabLabels()).toEqual(["New session 1", "Query 1"]);
    expect((await shownEditor()).value).toBe("SELECT * FROM orders");

    fireEvent.click(screen.getByRole("button", { name: "Clear query history" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(App.ClearQueryHistory).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Clear query history" }));
    fireEvent.click(await screen.findByRole("button", { name: "Clear history" }));
    await waitFor(() => expect(screen.queryByTestId("query-history-list")).toBeNull());
    expect(App.ClearQueryHistory).toHaveBeenCalledWith(7);
  });
});
