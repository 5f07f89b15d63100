import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell, savedConnection, type FakeApp } from "../../test/fakeShell";
import type { Connection, ConnectionInput } from "../../lib/bridge";
import { ConnectionForm } from "./ConnectionForm";

let App: FakeApp;

function openForm(connection: Connection | null = null, onSave = vi.fn(async (_record: ConnectionInput) => {})) {
  const onOpenChange = vi.fn();
  const view = render(<ConnectionForm open onOpenChange={onOpenChange} onSave={onSave} connection={connection} />);
  return { onSave, onOpenChange, view };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

const sslBox = () => screen.getByLabelText("Use SSL connection") as HTMLInputElement;
const pressedMode = () =>
  screen
    .getByTestId("tls-fields")
    .querySelectorAll("button[aria-pressed='true']")
    .item(0)?.textContent;
const modeLabels = () =>
  Array.from(screen.getByTestId("tls-fields").querySelectorAll("button[aria-pressed]")).map((b) => b.textContent);

async function passTest() {
  fireEvent.click(button("Test Connection"));
  await screen.findByText("Connection test successful!");
}

function fillPostgres() {
  type("Connection Name*", "Orders");
  type("Database*", "orders");
  type("Username", "app");
  type("Password", "pw");
}

describe("ConnectionForm", () => {
  beforeEach(() => {
    const fake = makeFakeApp();
    App = fake.App;
    installShell({ bindings: fake.bindings });
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("a SQLite path is tested by the backend, which makes the file only when asked to", async () => {
    const { onSave, onOpenChange } = openForm();
    fireEvent.click(button("SQLite"));
    type("Connection Name*", "Local");
    type("File Path*", "/tmp/local.db");
    expect(button(/Add Connection/).disabled).toBe(true);
    const record = { name: "Local", type: "sqlite", ssl: false, database: "/tmp/local.db" };

    App.TestConnectionInput.mockRejectedValueOnce(
      "connect: failed to open sqlite database: database file not found: /tmp/local.db",
    );
    fireEvent.click(button("Test Connection"));
    expect(await screen.findByText("database file not found", { exact: false })).toBeTruthy();
    expect(App.TestConnectionInput).toHaveBeenLastCalledWith(record, "");
    expect(button(/Add Connection/).disabled).toBe(true);

    fireEvent.click(screen.getByLabelText("Create a new database file"));
    await passTest();
    expect(App.TestConnectionInput).toHaveBeenLastCalledWith(record, "", null, true);
    // The choice is the test's alone: the saved record carries nothing that would make a
    // later connect create the file again.
    fireEvent.click(button(/Add Connection/));
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(onSave).toHaveBeenCalledWith(record);
  });

  it("offers the system's file chooser only where the window has one", async () => {
    openForm();
    fireEvent.click(button("SQLite"));
    expect(screen.queryByRole("button", { name: /Browse/ })).toBeNull();
    cleanup();

    const fake = makeFakeApp();
    const chooseFile = vi.fn(async () => "/home/me/shop.db");
    installShell({ bindings: fake.bindings, runtime: { on: () => () => {}, toggleMaximise: () => {}, chooseFile } });
    openForm();
    fireEvent.click(button("SQLite"));
    fireEvent.click(screen.getByLabelText("Create a new database file"));
    fireEvent.click(button(/Browse/));
    await waitFor(() => expect((screen.getByLabelText("File Path*") as HTMLInputElement).value).toBe("/home/me/shop.db"));
    expect(chooseFile).toHaveBeenCalledWith({ title: "New SQLite database", create: true });
  });

  it("renaming after a passed test keeps Save; changing the host takes it away", async () => {
    openForm();
    fillPostgres();
    await passTest();
    type("Connection Name*", "Orders (primary)");
    fireEvent.click(button("Production"));
    expect(button(/Add Connection/).disabled).toBe(false);

    type("Host*", "db2");
    expect(screen.queryByText("Connection test successful!")).toBeNull();
    expect(button(/Add Connection/).disabled).toBe(true);
    expect(button("Test Connection")).toBeTruthy();
  });

  it("sends the port text's leading number, and tests through the input test with the typed password", async () => {
    openForm();
    fillPostgres();
    type("Port", "54x");
    await passTest();
    expect(App.TestConnectionInput).toHaveBeenCalledWith(
      { name: "Orders", type: "postgres", ssl: false, host: "localhost", port: 54, database: "orders", username: "app", password: "pw" },
      "pw",
    );
    type("Port", "x");
    await passTest();
    expect(App.TestConnectionInput.mock.lastCall?.[0]).toMatchObject({ port: null });
  });

  it("shows the engine's message under the failure heading and keeps Save off", async () => {
    const failure = 'connect: failed to ping postgres: FATAL:  password authentication failed for user "app"';
    App.TestConnectionInput.mockRejectedValue(failure);
    openForm();
    fillPostgres();
    fireEvent.click(button("Test Connection"));
    const outcome = await screen.findByTestId("test-outcome");
    expect(outcome.textContent).toBe(`Connection test failed${failure}`);
    expect(button(/Add Connection/).disabled).toBe(true);
  });

  it("a test that fails after an earlier pass still shows its failure", async () => {
    openForm();
    fillPostgres();
    await passTest();
    type("Password", "wrong");
    App.TestConnectionInput.mockRejectedValueOnce("connect: password authentication failed");
    fireEvent.click(button("Test Connection"));
    expect((await screen.findByTestId("test-outcome")).textContent).toContain("password authentication failed");
    expect(button(/Add Connection/).disabled).toBe(true);
  });

  it("shows a field's error once it is touched, and a blank form cannot be tested", () => {
    openForm();
    expect(button("Test Connection").disabled).toBe(true);
    expect(screen.queryByText("Connection name is required")).toBeNull();
    fireEvent.blur(screen.getByLabelText("Connection Name*"));
    expect(screen.getByText("Connection name is required")).toBeTruthy();
    type("Host*", "");
    expect(screen.getByText("Host is required")).toBeTruthy();
    expect(screen.queryByText("Database name is required")).toBeNull();
  });

  it("a failed save keeps the dialog open", async () => {
    const { onOpenChange } = openForm(null, vi.fn(() => Promise.reject("create: disk full")));
    fillPostgres();
    await passTest();
    fireEvent.click(button(/Add Connection/));
    await waitFor(() => expect(button(/Add Connection/).disabled).toBe(false));
    expect(onOpenChange).not.toHaveBeenCalled();
  });

  it("edits a saved connection: its values, no password, and Save Changes", async () => {
    const saved = savedConnection({
      id: 5,
      name: "Orders",
      host: "db.internal",
      port: 0,
      database: "orders",
      username: "app",
      ssl: true,
      metadata: '{"envLabel":"staging"}',
    });
    const { onSave } = openForm(saved);
    expect(screen.getByText("Edit Connection")).toBeTruthy();
    expect((screen.getByLabelText("Port") as HTMLInputElement).value).toBe("0");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
    expect(screen.getByText("Leave empty to keep the saved password")).toBeTruthy();
    expect(button("Staging").getAttribute("aria-pressed")).toBe("true");

    // Untouched, it connects as saved: Save needs no test, and a test uses the saved password.
    expect(button(/Save Changes/).disabled).toBe(false);
    await passTest();
    expect(App.TestConnectionInput).toHaveBeenLastCalledWith(expect.objectContaining({ host: "db.internal" }), "", 5, false);

    // A new password is something to test first.
    type("Password", "new-pw");
    expect(button(/Save Changes/).disabled).toBe(true);
    type("Password", "");
    expect(button(/Save Changes/).disabled).toBe(false);
    type("Connection Name*", "Orders");
    fireEvent.click(button(/Save Changes/));
    await waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls[0][0]).toStrictEqual({
      name: "Orders",
      type: "postgres",
      ssl: true,
      metadata: '{"envLabel":"staging"}',
      host: "db.internal",
      port: 0,
      database: "orders",
      username: "app",
    });
  });

  it("the Read-only switch: off for a new connection, on when editing a read-only one, sent only when on", async () => {
    const { onSave } = openForm();
    const readOnly = () => screen.getByRole("switch", { name: "Read-only" });
    expect(readOnly().getAttribute("aria-checked")).toBe("false");
    fireEvent.click(button("SQLite"));
    type("Connection Name*", "Reports");
    type("File Path*", "/tmp/reports.db");
    await passTest();
    fireEvent.click(readOnly());
    expect(readOnly().getAttribute("aria-checked")).toBe("true");
    // Read-only says nothing about where a test connects: the pass stands.
    expect(button(/Add Connection/).disabled).toBe(false);
    fireEvent.click(button(/Add Connection/));
    await waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls[0][0]).toStrictEqual({ name: "Reports", type: "sqlite", ssl: false, readOnly: true, database: "/tmp/reports.db" });
    cleanup();

    const edit = openForm(savedConnection({ id: 9, name: "Reports", type: "sqlite", database: "/tmp/reports.db", readOnly: true }));
    expect(readOnly().getAttribute("aria-checked")).toBe("true");
    fireEvent.click(readOnly());
    await passTest();
    fireEvent.click(button(/Save Changes/));
    await waitFor(() => expect(edit.onSave).toHaveBeenCalledTimes(1));
    expect(edit.onSave.mock.calls[0][0]).not.toHaveProperty("readOnly");
  });

  it("a connection string is masked until revealed, and its test sends the string alone", async () => {
    openForm();
    type("Connection Name*", "Remote");
    fireEvent.click(button("MySQL"));
    fireEvent.click(button("Connection String"));
    const field = screen.getByPlaceholderText("mysql://user:password@host:port/database") as HTMLInputElement;
    expect(field.type).toBe("password");
    fireEvent.click(button("Show"));
    expect(field.type).toBe("text");
    fireEvent.change(field, { target: { value: "mysql://u:p@h:3306/d" } });
    await passTest();
    expect(App.TestConnectionInput).toHaveBeenCalledWith(
      { name: "Remote", type: "mysql", ssl: false, connectionString: "mysql://u:p@h:3306/d" },
      "",
    );
  });

  it("reopening starts afresh", async () => {
    const { view } = openForm();
    fillPostgres();
    await passTest();
    view.rerender(<ConnectionForm open={false} onOpenChange={vi.fn()} onSave={vi.fn()} connection={null} />);
    view.rerender(<ConnectionForm open onOpenChange={vi.fn()} onSave={vi.fn()} connection={null} />);
    expect((screen.getByLabelText("Connection Name*") as HTMLInputElement).value).toBe("");
    expect(screen.queryByText("Connection test successful!")).toBeNull();
  });

  it("TLS: fields stay hidden until SSL is on, then offer the engine's own mode names", () => {
    openForm();
    expect(screen.queryByTestId("tls-fields")).toBeNull();
    expect(screen.queryByLabelText("CA certificate file")).toBeNull();

    fireEvent.click(sslBox());
    expect(modeLabels()).toEqual(["disable", "require", "verify-ca", "verify-full"]);
    expect(pressedMode()).toBe("require");

    fireEvent.click(button("MySQL"));
    expect(sslBox().checked).toBe(true);
    expect(modeLabels()).toEqual(["off", "required", "verify CA", "verify identity"]);
    // The switch alone always checked a MySQL server's certificate and host name.
    expect(pressedMode()).toBe("verify identity");

    // "off" is the switch turned off.
    fireEvent.click(button("off"));
    expect(sslBox().checked).toBe(false);
    expect(screen.queryByTestId("tls-fields")).toBeNull();
  });

  it.each<[string, string, string, Partial<ConnectionInput>]>([
    ["postgres", "PostgreSQL", "verify-full", { sslMode: "verify-full" }],
    ["postgres", "PostgreSQL", "verify-ca", { sslMode: "verify-ca" }],
    ["mysql", "MySQL", "verify CA", { sslMode: "verify-ca" }],
    ["mysql", "MySQL", "required", { sslMode: "require" }],
  ])("TLS, %s (%s): mode %s and a CA file go with the test and the save", async (_, engine, mode, sent) => {
    const { onSave } = openForm();
    fireEvent.click(button(engine));
    type("Connection Name*", "Managed");
    type("Database*", "orders");
    fireEvent.click(sslBox());
    fireEvent.click(button(mode));
    expect(pressedMode()).toBe(mode);
    type("CA certificate file", "/certs/ca.pem");
    await passTest();
    const expected = { ssl: true, ...sent, sslRootCert: "/certs/ca.pem" };
    expect(App.TestConnectionInput).toHaveBeenLastCalledWith(expect.objectContaining(expected), "");
    expect(App.TestConnectionInput.mock.lastCall?.[0]).not.toHaveProperty("sslCert");

    // A changed file is something to test again.
    type("Client key file", "/certs/client.key");
    expect(button(/Add Connection/).disabled).toBe(true);
    await passTest();
    fireEvent.click(button(/Add Connection/));
    await waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls[0][0]).toMatchObject({ ...expected, sslKey: "/certs/client.key" });
  });

  it("TLS: edits a saved verified connection as saved, and a switch-only one without new keys", async () => {
    const { onSave } = openForm(
      savedConnection({
        id: 3,
        name: "Managed",
        host: "db.example.com",
        port: 5432,
        database: "orders",
        ssl: true,
        sslMode: "verify-full",
        sslRootCert: "/certs/ca.pem",
        sslCert: "",
        sslKey: "",
      }),
    );
    expect(pressedMode()).toBe("verify-full");
    expect((screen.getByLabelText("CA certificate file") as HTMLInputElement).value).toBe("/certs/ca.pem");
    // Untouched, it needs no test to be saved again.
    fireEvent.click(button(/Save Changes/));
    await waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls[0][0]).toMatchObject({ ssl: true, sslMode: "verify-full", sslRootCert: "/certs/ca.pem" });
    cleanup();

    const again = openForm(
      savedConnection({ id: 4, name: "Old", host: "h", database: "d", ssl: true, sslMode: "require" }),
    );
    expect(pressedMode()).toBe("require");
    fireEvent.click(button(/Save Changes/));
    await waitFor(() => expect(again.onSave).toHaveBeenCalledTimes(1));
    const record = again.onSave.mock.calls[0][0];
    expect(record.ssl).toBe(true);
    for (const key of ["sslMode", "sslRootCert", "sslCert", "sslKey"]) expect(record).not.toHaveProperty(key);
  });
});
