import "../test/domShims";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ThemeProvider } from "@/components/ThemeProvider";
import { installShell, makeFakeApp, makeRuntime, removeShell, savedConnection } from "@/test/fakeShell";
import { DatabasePage } from "./DatabasePage";

const SHOP = savedConnection({ id: 7, name: "Shop", type: "sqlite", database: "/tmp/shop.db", metadata: '{"envLabel":"dev"}' });
const SESSION = "11111111-2222-4333-8444-555555555555";

/** A promise whose settling the test decides. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function start(connection = SHOP) {
  const fake = makeFakeApp([connection]);
  fake.App.CreateSession.mockResolvedValue(SESSION);
  fake.App.ListTables.mockResolvedValue(["customers", "orders", "products"]);
  installShell({ bindings: fake.bindings, runtime: makeRuntime() });
  const onBack = vi.fn();
  const view = render(
    <ThemeProvider>
      <DatabasePage connection={connection} onBack={onBack} onOpenSettings={() => {}} />
    </ThemeProvider>,
  );
  return { ...fake, onBack, view };
}

/** A table's row in the sidebar, once the list has come (the first render is slow here). */
const tableRow = (name: string) => screen.findByRole("button", { name }, { timeout: 10_000 });

const tabLabels = () => screen.getAllByRole("tab").map((tab) => tab.textContent);

async function openMenuItem(name: string) {
  const trigger = screen.getByTestId("status-menu");
  fireEvent.keyDown(trigger, { key: "Enter" });
  fireEvent.click(await screen.findByRole("menuitem", { name }));
}

describe("the workspace", () => {
  // The chat's code is loaded with the first chat tab; here once, up front.
  beforeAll(() => import("@/components/chat/ChatPanel"), 60_000);
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.clear();
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("opens a session, lists the tables and names the connection in both bars", async () => {
    const { App } = start();
    await tableRow("products");
    expect(App.CreateSession).toHaveBeenCalledWith(7);
    expect(App.ListTables).toHaveBeenCalledWith(SESSION);
    expect(within(screen.getByTestId("top-bar")).getByText("Connected")).toBeTruthy();
    expect(within(screen.getByTestId("top-bar")).getByText("Dev")).toBeTruthy();
    expect(screen.getByTestId("status-bar").textContent).toBe("SQLite·Shop");
    expect(tabLabels()).toEqual(["New session 1"]);
    expect(screen.getByTitle("Back to connections").textContent).toBe("Sessions");
  });

  it("a read-only connection says so in the status bar", async () => {
    start({ ...SHOP, readOnly: true });
    await tableRow("products");
    expect(screen.getByTestId("status-bar").textContent).toBe("SQLite·ShopRead-only");
  });

  it("leaving while the session is still being opened closes it as soon as it arrives", async () => {
    const { App, view } = start();
    const pending = deferred<string>();
    App.CreateSession.mockReturnValueOnce(pending.promise);
    view.unmount();
    render(
      <ThemeProvider>
        <DatabasePage connection={SHOP} onBack={() => {}} onOpenSettings={() => {}} />
      </ThemeProvider>,
    );
    cleanup();
    await act(async () => pending.resolve("late-session"));
    await waitFor(() => expect(App.CloseSession).toHaveBeenCalledWith("late-session"));
  });

  it("disconnect closes the session once and goes back; reconnect's new session is closed on leaving", async () => {
    const { App, onBack, view } = start();
    await tableRow("products");
    App.CreateSession.mockResolvedValueOnce("second-session");
    await openMenuItem("Reconnect");
    await waitFor(() => expect(App.ListTables).toHaveBeenCalledWith("second-session"));
    expect(App.CloseSession).toHaveBeenCalledWith(SESSION);

    await openMenuItem("Disconnect");
    expect(onBack).toHaveBeenCalled();
    view.unmount();
    expect(App.CloseSession.mock.calls).toEqual([[SESSION], ["second-session"]]);
  });

  it("a failed open shows the error under a table tab, and Retry connection opens again", async () => {
    const { App } = start();
    App.CreateSession.mockReset();
    App.CreateSession.mockRejectedValueOnce("create adapter: refused").mockResolvedValueOnce(SESSION);
    cleanup();
    render(
      <ThemeProvider>
        <DatabasePage connection={SHOP} onBack={() => {}} onOpenSettings={() => {}} />
      </ThemeProvider>,
    );
    await within(screen.getByTestId("top-bar")).findByText("Connection error");
    // The message lies beneath the chat's view, seen once a table tab is active.
    expect(screen.getByTestId("session-error").textContent).toBe("Failed to connect: create adapter: refused");
    fireEvent.click(screen.getByRole("button", { name: "Retry connection" }));
    await within(screen.getByTestId("top-bar")).findByText("Connected");
  });

  it("keeps tabs by the rules: one tab per table, chats numbered on, Ask AI fills a new chat", async () => {
    const { App } = start();
    App.GetTableSchema.mockResolvedValue([{ name: "id", type: "INTEGER", nullable: false, defaultValue: null, isPrimaryKey: true }]);
    App.GetTableData.mockResolvedValue({ rows: [{ id: 1 }], rowCount: 1, totalRows: 1, page: 1, pageSize: 50 });
    fireEvent.click(await tableRow("products"));
    fireEvent.click(screen.getByRole("button", { name: "orders" }));
    fireEvent.click(screen.getByRole("button", { name: "products" }));
    expect(tabLabels()).toEqual(["New session 1", "products", "orders"]);
    expect(screen.getByTestId("active-tab-label").textContent).toBe("products");
    expect(screen.getByTitle("Back to connections").textContent).toBe("Tables");

    fireEvent.click(await screen.findByRole("button", { name: "Ask AI" }));
    expect(tabLabels()).toEqual(["New session 1", "products", "orders", "New session 2"]);
    const chats = screen.getAllByLabelText("Message") as HTMLTextAreaElement[];
    expect(chats.map((input) => input.value)).toEqual(["", "SELECT * FROM products LIMIT 100"]);
    expect(App.StartChat).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Close New session 2" }));
    fireEvent.click(screen.getByTitle("New session"));
    expect(tabLabels()).toEqual(["New session 1", "products", "orders", "New session 3"]);
  });

  it("each table tab keeps its page, size, sort, filter and selected row while it exists", async () => {
    const { App } = start();
    App.GetTableSchema.mockResolvedValue([{ name: "id", type: "INTEGER", nullable: false, defaultValue: null, isPrimaryKey: true }]);
    App.GetTableData.mockImplementation(async (_s, _t, page, pageSize) => ({
      rows: Array.from({ length: pageSize }, (_, i) => ({ id: (page - 1) * pageSize + i + 1 })),
      rowCount: pageSize,
      totalRows: 1000,
      page,
      pageSize,
    }));
    const range = () => screen.getByTestId("rows-range").textContent;
    fireEvent.click(await tableRow("orders"));
    await waitFor(() => expect(range()).toBe("Rows 1–50 of 1,000"), { timeout: 10_000 });
    fireEvent.click(screen.getByRole("button", { name: "25" }));
    await waitFor(() => expect(range()).toBe("Rows 1–25 of 1,000"));
    fireEvent.click(screen.getByRole("button", { name: "Page 3" }));
    await waitFor(() => expect(range()).toBe("Rows 51–75 of 1,000"));
    fireEvent.click(screen.getByTestId("table-grid").querySelector('th[data-column="id"]')!);
    await waitFor(() => expect(range()).toBe("Rows 1–25 of 1,000"));
    fireEvent.click(screen.getByRole("button", { name: "Page 2" }));
    await waitFor(() => expect(range()).toBe("Rows 26–50 of 1,000"));
    fireEvent.click(screen.getAllByRole("row")[2]);
    fireEvent.change(screen.getByPlaceholderText("Filter orders…"), { target: { value: "2" } });

    // Away to a chat and to another table, and back.
    fireEvent.click(screen.getByRole("tab", { name: /New session 1/ }));
    fireEvent.click(await tableRow("products"));
    await waitFor(() => expect(range()).toBe("Rows 1–50 of 1,000"));
    fireEvent.click(screen.getByRole("tab", { name: /orders/ }));
    await waitFor(() => expect(range()).toBe("Rows 26–50 of 1,000"));
    expect((screen.getByPlaceholderText("Filter orders…") as HTMLInputElement).value).toBe("2");
    expect(App.GetTableData.mock.calls.at(-1)!.slice(1)).toEqual(["orders", 2, 25, "id", "asc"]);
    const selected = screen.getAllByRole("row").filter((row) => row.getAttribute("aria-selected") === "true");
    expect(selected.map((row) => row.firstElementChild!.textContent)).toEqual(["27"]);

    // A closed tab forgets: opening the table again starts afresh.
    fireEvent.click(screen.getByRole("button", { name: "Close orders" }));
    fireEvent.click(await tableRow("orders"));
    await waitFor(() => expect(range()).toBe("Rows 1–50 of 1,000"));
  });

  it("the history view lists the chats, filters them by label and activates one", async () => {
    start();
    await tableRow("products");
    fireEvent.click(screen.getByTitle("New session"));
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const search = screen.getByPlaceholderText("Search sessions…");
    const history = () => within(screen.getByTestId("history-list")).getAllByRole("button");
    expect(history().map((row) => row.textContent)).toEqual(["New session 1", "New session 2"]);
    fireEvent.change(search, { target: { value: "SESSION 2" } });
    expect(history().map((row) => row.textContent)).toEqual(["New session 2"]);
    fireEvent.change(search, { target: { value: "" } });
    fireEvent.click(history()[0]);
    expect(screen.getByTestId("active-tab-label").textContent).toBe("New session 1");

    // With only a table tab left, there are no sessions.
    fireEvent.click(screen.getByRole("button", { name: "Schema" }));
    fireEvent.click(screen.getByRole("button", { name: "orders" }));
    fireEvent.click(screen.getByRole("button", { name: "Close New session 1" }));
    fireEvent.click(screen.getByRole("button", { name: "Close New session 2" }));
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    expect(screen.getByText("No sessions yet")).toBeTruthy();
  });
});
