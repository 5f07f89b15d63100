import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import App from "./App";
import "./test/domShims";
import { installShell, makeFakeApp, makeRuntime, removeShell, savedConnection } from "./test/fakeShell";
import type { Connection } from "./lib/bridge";

const SAMPLE = savedConnection({
  id: 1,
  name: "Sample Store (SQLite)",
  type: "sqlite",
  database: "/home/me/.veltrano/sample.db",
  metadata: '{"envLabel":"dev"}',
});
const ORDERS = savedConnection({
  id: 2,
  name: "Orders",
  host: "db.internal",
  port: 5432,
  database: "orders",
  username: "app",
  metadata: "not json",
});

function start(connections: Connection[] = [SAMPLE, ORDERS]) {
  const fake = makeFakeApp(connections);
  const runtime = makeRuntime();
  installShell({ bindings: fake.bindings, runtime });
  const view = render(<App />);
  return { ...fake, runtime, view };
}

const card = (name: string) => screen.getByRole("button", { name });

/** Adds a SQLite connection "Scratch" through the form: its test needs no backend. */
async function addScratchSqlite() {
  fireEvent.click(await screen.findByRole("button", { name: "Add connection" }));
  fireEvent.click(screen.getByRole("button", { name: "SQLite" }));
  fireEvent.change(screen.getByLabelText("Connection Name*"), { target: { value: "Scratch" } });
  fireEvent.change(screen.getByLabelText("File Path*"), { target: { value: "/tmp/scratch.db" } });
  fireEvent.click(screen.getByRole("button", { name: "Test Connection" }));
  fireEvent.click(await screen.findByRole("button", { name: /Add Connection/ }));
}

/** Renames "Orders" through the form after a passed test. */
async function renameOrders(name: string) {
  fireEvent.click(within(card("Orders")).getByRole("button", { name: "Edit" }));
  fireEvent.change(screen.getByLabelText("Connection Name*"), { target: { value: name } });
  fireEvent.click(screen.getByRole("button", { name: "Test Connection" }));
  await screen.findByText("Connection test successful!");
  fireEvent.click(screen.getByRole("button", { name: /Save Changes/ }));
}
const preview = () => screen.queryByTestId("connection-preview");

describe("the connections page", () => {
  // The workspace's code is loaded when a connection is first opened; here once, up front,
  // so that no test waits for the first import of the whole workspace.
  beforeAll(() => import("./pages/DatabasePage"), 60_000);

  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("lists the saved connections with their labels and counts all of them", async () => {
    start();
    await screen.findByText("Sample Store (SQLite)");
    expect(within(card("Sample Store (SQLite)")).getByText("Dev")).toBeTruthy();
    // Metadata that is not JSON shows no pill, and the preview says "Saved".
    fireEvent.click(card("Orders"));
    expect(within(preview()!).getByText("Saved")).toBeTruthy();
    expect(within(preview()!).getByText("app@db.internal:5432")).toBeTruthy();
    expect(within(preview()!).getByText("db.internal:5432/orders · No SSL")).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("Search connections…"), { target: { value: "sample" } });
    expect(screen.queryByRole("button", { name: "Orders" })).toBeNull();
    expect(screen.getByTestId("saved-count").textContent).toBe("2 saved connections");
  });

  it("marks a read-only connection on its card and in its preview, and no other", async () => {
    start([SAMPLE, { ...ORDERS, readOnly: true }]);
    await screen.findByText("Orders");
    expect(within(card("Orders")).getByText("Read-only")).toBeTruthy();
    expect(within(card("Sample Store (SQLite)")).queryByText("Read-only")).toBeNull();
    fireEvent.click(card("Orders"));
    expect(within(preview()!).getByText("Read-only")).toBeTruthy();
  });

  it("keeps the preview of a selected connection that the search hides, until it is clicked away", async () => {
    start();
    fireEvent.click(await screen.findByRole("button", { name: "Orders" }));
    fireEvent.change(screen.getByPlaceholderText("Search connections…"), { target: { value: "zzz" } });
    expect(screen.getByText('No connections match "zzz"')).toBeTruthy();
    expect(within(preview()!).getByText("Connect to Orders")).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("Search connections…"), { target: { value: "" } });
    fireEvent.click(card("Orders"));
    expect(preview()).toBeNull();
    expect(screen.getByText("Select a connection")).toBeTruthy();
  });

  const deleteDialog = () => screen.queryByTestId("delete-connection-dialog");
  // The dialog's code is loaded when it is first asked for.
  const shownDeleteDialog = () => screen.findByTestId("delete-connection-dialog");
  const confirmDelete = async () => fireEvent.click(within(await shownDeleteDialog()).getByRole("button", { name: "Delete" }));

  it("deletes from a card or the preview only once the dialog naming the connection is confirmed", async () => {
    const { App: bound } = start();
    fireEvent.click(await screen.findByRole("button", { name: "Orders" }));
    fireEvent.click(within(card("Sample Store (SQLite)")).getByRole("button", { name: "Delete" }));
    expect(within(await shownDeleteDialog()).getByText("Delete “Sample Store (SQLite)”?")).toBeTruthy();
    fireEvent.click(within(deleteDialog()!).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(deleteDialog()).toBeNull());
    expect(bound.DeleteConnection).not.toHaveBeenCalled();

    fireEvent.click(within(card("Sample Store (SQLite)")).getByRole("button", { name: "Delete" }));
    await confirmDelete();
    await waitFor(() => expect(screen.getByTestId("saved-count").textContent).toBe("1 saved connection"));
    expect(bound.DeleteConnection).toHaveBeenCalledWith(1);
    expect(within(preview()!).getByText("Connect to Orders")).toBeTruthy();

    fireEvent.click(within(preview()!).getByRole("button", { name: "Delete" }));
    await confirmDelete();
    await screen.findByText("No connections yet");
    expect(preview()).toBeNull();
  });

  it("deletes a Production connection only once its name is typed exactly", async () => {
    const live = savedConnection({ id: 3, name: "Billing", host: "db", database: "b", metadata: '{"envLabel":"production"}' });
    const { App: bound } = start([SAMPLE, live]);
    fireEvent.click(within(await screen.findByRole("button", { name: "Billing" })).getByRole("button", { name: "Delete" }));
    const dialog = await shownDeleteDialog();
    const remove = within(dialog).getByRole("button", { name: "Delete" }) as HTMLButtonElement;
    const typed = within(dialog).getByLabelText(/Type Billing to confirm/);
    expect(remove.disabled).toBe(true);
    for (const wrong of ["billing", "Billing ", "Bill"]) {
      fireEvent.change(typed, { target: { value: wrong } });
      expect(remove.disabled).toBe(true);
    }
    fireEvent.change(typed, { target: { value: "Billing" } });
    fireEvent.click(remove);
    await waitFor(() => expect(bound.DeleteConnection).toHaveBeenCalledWith(3));
  });

  it("a failed delete leaves the connection listed", async () => {
    const { App: bound } = start();
    bound.DeleteConnection.mockRejectedValue("connection 2 not found");
    fireEvent.click(within(await screen.findByRole("button", { name: "Orders" })).getByRole("button", { name: "Delete" }));
    await confirmDelete();
    await waitFor(() => expect(bound.ListConnections).toHaveBeenCalledTimes(2));
    expect(card("Orders")).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith("Failed to delete connection:", "connection 2 not found");
  });

  it("connects into the workspace, which opens the session and closes it on the way back", async () => {
    const { App: bound } = start();
    fireEvent.click(await screen.findByRole("button", { name: "Orders" }));
    fireEvent.click(screen.getByText("Connect to Orders"));
    const workspace = await screen.findByTestId("workspace");
    await waitFor(() => expect(workspace.dataset.sessionId).toBe("5f0c2a64-3f7e-4a39-9c1e-2b8f1d7c9e01"));
    expect(bound.CreateSession).toHaveBeenCalledWith(2);
    expect(within(screen.getByTestId("top-bar")).getByText("Connected")).toBeTruthy();

    fireEvent.click(screen.getByTitle("Back to connections"));
    await screen.findByText("Select a connection");
    expect(bound.CloseSession).toHaveBeenCalledTimes(1);
    expect(bound.CloseSession).toHaveBeenCalledWith("5f0c2a64-3f7e-4a39-9c1e-2b8f1d7c9e01");
  });

  it("a failed connect shows the workspace's error state, and back leads to the connections page", async () => {
    const { App: bound } = start();
    bound.CreateSession.mockRejectedValue("create adapter: connect: password authentication failed");
    fireEvent.click(await screen.findByRole("button", { name: "Orders" }));
    fireEvent.click(screen.getByText("Connect to Orders"));
    const topBar = await screen.findByTestId("top-bar");
    await within(topBar).findByText("Connection error");
    expect(screen.getByTestId("workspace").dataset.sessionId).toBe("");

    fireEvent.click(screen.getByTitle("Back to connections"));
    await screen.findByText("Select a connection");
    expect(bound.CloseSession).not.toHaveBeenCalled();
  });

  it("a failed connect shows the engine's words in the sidebar, with Retry and Edit connection", async () => {
    const { App: bound } = start();
    const failure = 'create adapter: failed to ping postgres: FATAL:  password authentication failed for user "app"';
    bound.CreateSession.mockRejectedValue(failure);
    fireEvent.click(await screen.findByRole("button", { name: "Orders" }));
    fireEvent.click(screen.getByText("Connect to Orders"));
    const failed = await screen.findByTestId("connect-failure");
    expect(failed.textContent).toContain(failure);
    expect(within(screen.getByTestId("sidebar")).queryByLabelText("Loading")).toBeNull();

    fireEvent.click(within(failed).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(bound.CreateSession).toHaveBeenCalledTimes(2));
    await screen.findByTestId("connect-failure");

    // Fixing the connection and saving it connects again with what was saved.
    bound.CreateSession.mockResolvedValue("5f0c2a64-3f7e-4a39-9c1e-2b8f1d7c9e01");
    fireEvent.click(within(screen.getByTestId("connect-failure")).getByRole("button", { name: "Edit connection" }));
    expect(await screen.findByText("Edit Connection")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "right" } });
    fireEvent.click(screen.getByRole("button", { name: "Test Connection" }));
    await screen.findByText("Connection test successful!");
    fireEvent.click(screen.getByRole("button", { name: /Save Changes/ }));
    await waitFor(() => expect(screen.getByTestId("workspace").dataset.sessionId).not.toBe(""));
    expect(bound.UpdateConnection).toHaveBeenCalledWith(2, expect.objectContaining({ password: "right" }), "right", true);
    expect(bound.CreateSession).toHaveBeenCalledTimes(3);
    expect(screen.queryByTestId("connect-failure")).toBeNull();
  });

  it("opens Settings on each open-settings event from the menu, and stops listening on unmount", async () => {
    const { runtime, view } = start();
    await screen.findByText("Sample Store (SQLite)");
    expect(runtime.listenerCount("open-settings")).toBe(1);
    runtime.emit("open-settings", null);
    expect(await screen.findByText("Configure your AI provider API keys")).toBeTruthy();
    view.unmount();
    expect(runtime.listenerCount("open-settings")).toBe(0);
  });

  it("saves through the form: a new connection is added, an edited one updated by its id", async () => {
    const { App: bound } = start();
    await addScratchSqlite();
    expect(await screen.findByRole("button", { name: "Scratch" })).toBeTruthy();
    expect(screen.getByTestId("saved-count").textContent).toBe("3 saved connections");
    expect(bound.CreateConnection).toHaveBeenCalledWith(
      { name: "Scratch", type: "sqlite", ssl: false, database: "/tmp/scratch.db" },
      "",
    );

    await renameOrders("Orders (primary)");
    expect(await screen.findByRole("button", { name: "Orders (primary)" })).toBeTruthy();
    // A rename keeps the saved password: the backend is told to keep it.
    expect(bound.UpdateConnection.mock.calls[0][0]).toBe(2);
    expect(bound.UpdateConnection.mock.calls[0].slice(2)).toEqual(["", true]);
  });

  it("a failed create keeps the form open; a failed update closes it and lists the old record", async () => {
    const { App: bound } = start();
    bound.CreateConnection.mockRejectedValue("open sqlite: disk I/O error");
    await addScratchSqlite();
    await waitFor(() => expect(bound.CreateConnection).toHaveBeenCalled());
    expect(screen.getByTestId("connection-form")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("connection-form")).toBeNull());

    bound.UpdateConnection.mockRejectedValue("connection 2 not found");
    await renameOrders("Renamed");
    await waitFor(() => expect(screen.queryByTestId("connection-form")).toBeNull());
    expect(card("Orders")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Renamed" })).toBeNull();
  });

  it("logs once that the first list is on screen", async () => {
    start();
    await waitFor(() => expect(console.log).toHaveBeenCalledWith("[Veltrano] connections list shown: 2 saved"));
  });
});
