import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell, savedConnection, type FakeApp } from "../../test/fakeShell";
import type { Connection, ConnectionInput } from "../../lib/bridge";
import { ConnectionForm } from "./ConnectionForm";

let App: FakeApp;

function openForm(connection: Connection | null = null) {
  const onSave = vi.fn(async (_record: ConnectionInput) => {});
  render(<ConnectionForm open onOpenChange={vi.fn()} onSave={onSave} connection={connection} />);
  return { onSave };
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

describe("TLS fields", () => {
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

  it("stay hidden until SSL is on, then offer the engine's own mode names", () => {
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
  ])("%s: choosing %s and a CA file sends them with the test and the save", async (_, engine, mode, sent) => {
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

  it("edits a saved verified connection as saved, and a switch-only one without new keys", async () => {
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
