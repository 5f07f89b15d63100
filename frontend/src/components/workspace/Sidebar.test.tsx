import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell } from "@/test/fakeShell";
import type { DbObject } from "@/lib/bridge";
import { Sidebar, type SidebarProps } from "./Sidebar";

function start(props: Partial<SidebarProps> = {}, objects?: DbObject[]) {
  const fake = makeFakeApp();
  fake.App.ListTables.mockResolvedValue(["customers", "order_items", "orders"]);
  if (objects) fake.App.ListObjects.mockResolvedValue(objects);
  installShell({ bindings: fake.bindings });
  const all: SidebarProps = {
    sessionId: "s-1",
    onTablesLoaded: vi.fn(),
    onOpenTable: vi.fn(),
    chatTabs: [],
    activeId: "",
    onActivateChat: vi.fn(),
    onNewSession: vi.fn(),
    ...props,
  };
  const view = render(<Sidebar {...all} />);
  return { ...fake, props: all, view };
}

const row = (name: string) => screen.findByRole("button", { name }, { timeout: 10_000 });

describe("the sidebar's schema view", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("lists the tables, hands them up, and filters by name; spaces keep all", async () => {
    const { props } = start();
    await row("orders");
    expect(props.onTablesLoaded).toHaveBeenCalledWith(["customers", "order_items", "orders"]);
    const search = screen.getByPlaceholderText("Find table…");
    fireEvent.change(search, { target: { value: "ORDER" } });
    expect(within(screen.getByTestId("table-list")).getAllByRole("button", { name: /^[a-z_]+$/ }).map((b) => b.textContent)).toEqual([
      "order_items",
      "orders",
    ]);
    fireEvent.change(search, { target: { value: "   " } });
    expect(screen.getByTestId("table-list").children).toHaveLength(3);
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(screen.getByText("No tables match your search")).toBeTruthy();

    fireEvent.change(search, { target: { value: "" } });
    fireEvent.click(await row("orders"));
    expect(props.onOpenTable).toHaveBeenCalledWith("orders");
  });

  it("loads a table's columns on the first opening only, without opening the table", async () => {
    const { App, props } = start();
    App.GetTableSchema.mockResolvedValue([
      { name: "id", type: "bigint", nullable: false, defaultValue: null, isPrimaryKey: true },
      { name: "email", type: "character varying(255)", nullable: true, defaultValue: null, isPrimaryKey: false },
      { name: "created_at", type: "timestamp with time zone", nullable: true, defaultValue: null, isPrimaryKey: false },
    ]);
    await row("customers");
    const chevron = screen.getByRole("button", { name: "Expand customers" });
    fireEvent.click(chevron);
    const columns = await screen.findByTestId("columns-of-customers");
    await within(columns).findByText("email");
    expect(columns.textContent).toBe("idbigintemailcharacter varyingcreated_attimestamp with time zone");
    expect([...columns.querySelectorAll("[data-icon]")].map((icon) => icon.getAttribute("data-icon"))).toEqual([
      "key",
      "letter",
      "calendar",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Collapse customers" }));
    expect(screen.queryByTestId("columns-of-customers")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Expand customers" }));
    await within(await screen.findByTestId("columns-of-customers")).findByText("email");
    expect(App.GetTableSchema).toHaveBeenCalledTimes(1);
    expect(props.onOpenTable).not.toHaveBeenCalled();
  });

  it("a failed column load reads No columns and is not asked again", async () => {
    const { App } = start();
    App.GetTableSchema.mockRejectedValue("query failed: gone");
    await row("orders");
    fireEvent.click(screen.getByRole("button", { name: "Expand orders" }));
    await screen.findByText("No columns");
    fireEvent.click(screen.getByRole("button", { name: "Collapse orders" }));
    fireEvent.click(screen.getByRole("button", { name: "Expand orders" }));
    expect(screen.getByText("No columns")).toBeTruthy();
    expect(App.GetTableSchema).toHaveBeenCalledTimes(1);
  });

  it("a failed listing shows the fallback text and hands nothing up; a new session lists again", async () => {
    const fake = makeFakeApp();
    fake.App.ListTables.mockRejectedValueOnce("query failed: denied").mockResolvedValueOnce(["t"]);
    installShell({ bindings: fake.bindings });
    const onTablesLoaded = vi.fn();
    const props = { onTablesLoaded, onOpenTable: vi.fn(), chatTabs: [], activeId: "", onActivateChat: vi.fn(), onNewSession: vi.fn() };
    const view = render(<Sidebar sessionId="s-1" {...props} />);
    expect(await screen.findByText("Failed to fetch tables", {}, { timeout: 10_000 })).toBeTruthy();
    expect(onTablesLoaded).not.toHaveBeenCalled();
    view.rerender(<Sidebar sessionId="s-2" {...props} />);
    await row("t");
    expect(fake.App.ListTables.mock.calls).toEqual([["s-1"], ["s-2"]]);
  });

  it("groups several schemas, public first, each folding away, with views under their own heading", async () => {
    const { props } = start({ dbType: "postgres", onQueryTable: vi.fn() }, [
      { schema: "public", name: "orders", kind: "table" },
      { schema: "public", name: "recent_orders", kind: "view" },
      { schema: "Sales", name: "Order Items", kind: "table" },
      { schema: "Sales", name: "totals", kind: "materialized view" },
      { schema: "archive", name: "orders", kind: "table" },
    ]);
    await row('"Sales"."Order Items"');
    expect(props.onTablesLoaded).toHaveBeenCalledWith([
      "orders",
      "recent_orders",
      '"Sales"."Order Items"',
      '"Sales".totals',
      "archive.orders",
    ]);
    const sections = [...document.querySelectorAll("section[data-schema]")];
    expect(sections.map((section) => section.getAttribute("data-schema"))).toEqual(["public", "Sales", "archive"]);
    const sales = within(sections[1] as HTMLElement);
    expect(sales.getByTestId("table-list").textContent).toBe("Order Items");
    expect(sales.getByText("Views")).toBeTruthy();
    expect(sales.getByLabelText("materialized view")).toBeTruthy();
    expect(within(sections[0] as HTMLElement).getByTestId("view-list").textContent).toBe("recent_orders");

    fireEvent.click(screen.getByRole("button", { name: "archive.orders" }));
    expect(props.onOpenTable).toHaveBeenCalledWith("archive.orders");
    fireEvent.pointerDown(screen.getByRole("button", { name: 'Actions for "Sales"."Order Items"' }), { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Query this table" }));
    expect(props.onQueryTable).toHaveBeenCalledWith("Order Items", "Sales");

    const fold = screen.getByRole("button", { name: "Schema Sales" });
    fireEvent.click(fold);
    expect(fold.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("button", { name: '"Sales"."Order Items"' })).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Find table…"), { target: { value: "archive" } });
    expect([...document.querySelectorAll("section[data-schema]")].map((s) => s.getAttribute("data-schema"))).toEqual([
      "archive",
    ]);
  });

  it("one schema with views keeps the plain table list and adds the views below it", async () => {
    start({ dbType: "sqlite" }, [
      { schema: "main", name: "orders", kind: "table" },
      { schema: "main", name: "big_orders", kind: "view" },
    ]);
    await row("big_orders");
    expect(document.querySelector("section[data-schema]")).toBeNull();
    expect(screen.getByTestId("table-list").textContent).toBe("orders");
    expect(screen.getByTestId("view-list").textContent).toBe("big_orders");
    expect(screen.getByLabelText("view")).toBeTruthy();
  });

  it("without a session nothing is asked and the spinner stays", async () => {
    const { App } = start({ sessionId: null });
    expect(screen.getByLabelText("Loading")).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(App.ListTables).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.getByLabelText("Loading")).toBeTruthy());
  });
});

describe("the sidebar's history view", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  const tabs = [
    { id: "tab-1", type: "chat" as const, label: "New session 1" },
    { id: "tab-2", type: "chat" as const, label: "Revenue by month" },
  ];

  async function startWithSaved(props: Partial<SidebarProps> = {}) {
    const started = start({ connectionId: 7, chatTabs: tabs, activeId: "tab-1", onOpenSavedChat: vi.fn(), ...props });
    const saved = (id: string, connectionId: number, label: string, text: string) =>
      started.App.SaveChat({
        id,
        connectionId,
        label,
        messages: [{ id: `${id}-m`, role: "user", parts: [{ type: "text", text, state: "done" }] }],
        usage: null,
      });
    await saved("old", 7, "Top customers", "Who ordered most?");
    await new Promise((resolve) => setTimeout(resolve, 5));
    await saved("new", 7, "Stock levels", "How many widgets are left?");
    await saved("other", 8, "Elsewhere", "Not this connection");
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    return started;
  }
  const savedRows = () =>
    [...screen.getByTestId("saved-chat-list").querySelectorAll("[data-saved-chat-id]")].map((row) =>
      row.getAttribute("data-saved-chat-id"),
    );

  it("lists the open tabs first, then this connection's saved chats newest first with their time", async () => {
    const { props } = await startWithSaved();
    await waitFor(() => expect(savedRows()).toEqual(["new", "old"]));
    expect(within(screen.getByTestId("history-list")).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "New session 1",
      "Revenue by month",
    ]);
    const list = screen.getByTestId("saved-chat-list");
    expect(screen.getByTestId("history-list").compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(within(list).getByText("Stock levels").nextElementSibling?.textContent).toMatch(/\d{2}/);
    fireEvent.click(within(list).getByText("Top customers"));
    expect(props.onOpenSavedChat).toHaveBeenCalledWith("old");
  });

  it("leaves out saved chats that are open in a tab", async () => {
    await startWithSaved({ openSavedIds: new Set(["new"]) });
    await waitFor(() => expect(savedRows()).toEqual(["old"]));
  });

  it("the search filters tabs by label and text, and saved chats by label and message text", async () => {
    const { App } = await startWithSaved({ chatTexts: { "tab-1": "show me the WIDGETS table" } });
    await waitFor(() => expect(savedRows()).toEqual(["new", "old"]));
    fireEvent.change(screen.getByPlaceholderText("Search sessions…"), { target: { value: "widgets" } });
    await waitFor(() => expect(savedRows()).toEqual(["new"]));
    expect(within(screen.getByTestId("history-list")).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "New session 1",
    ]);
    expect(App.ListSavedChats).toHaveBeenLastCalledWith(7, "widgets");
    fireEvent.change(screen.getByPlaceholderText("Search sessions…"), { target: { value: "revenue" } });
    await waitFor(() => expect(screen.queryByTestId("saved-chat-list")).toBeNull());
    expect(within(screen.getByTestId("history-list")).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Revenue by month",
    ]);
  });

  it("a row's menu deletes the saved chat", async () => {
    const { App, chats } = await startWithSaved();
    await waitFor(() => expect(savedRows()).toEqual(["new", "old"]));
    const trigger = screen.getByRole("button", { name: "Actions for Top customers" });
    fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(savedRows()).toEqual(["new"]));
    expect(App.DeleteSavedChat).toHaveBeenCalledWith("old");
    expect(chats.has("old")).toBe(false);
  });
});
