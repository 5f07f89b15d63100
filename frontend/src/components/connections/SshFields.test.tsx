import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell, savedConnection, type FakeApp } from "../../test/fakeShell";
import type { Connection, ConnectionInput } from "../../lib/bridge";
import { connectionFingerprint, initialFormState, untrustedHostKey } from "../../lib/connectionForm";
import { ConnectionForm } from "./ConnectionForm";

let App: FakeApp;

function openForm(connection: Connection | null = null) {
  const onSave = vi.fn(async (_record: ConnectionInput) => {});
  const onOpenChange = vi.fn();
  render(<ConnectionForm open onOpenChange={onOpenChange} onSave={onSave} connection={connection} />);
  return { onSave, onOpenChange };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const sshSwitch = () => screen.getByRole("switch", { name: "SSH tunnel" });

const FINGERPRINT = "SHA256:hPOlvlnm/G5Iv2Uo3RRNzJyup8ZHL7JwViBUhtgVuUs";
const UNKNOWN_KEY = `connect: ssh tunnel: unknown SSH host key ${FINGERPRINT} for bastion:2222: check it and trust it to connect`;

function fillPostgresThroughSsh() {
  type("Connection Name*", "Orders");
  type("Database*", "orders");
  fireEvent.click(sshSwitch());
  type("SSH Host*", "bastion");
  type("SSH Port", "2222");
  type("SSH User*", "deploy");
}

describe("SSH tunnel fields", () => {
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

  it("stay hidden behind the switch, for server engines only, and add nothing to the record while off", async () => {
    const { onSave } = openForm();
    expect(sshSwitch().getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByLabelText("SSH Host*")).toBeNull();
    fireEvent.click(button("SQLite"));
    expect(screen.queryByRole("switch", { name: "SSH tunnel" })).toBeNull();

    fireEvent.click(button("PostgreSQL"));
    type("Connection Name*", "Orders");
    type("Database*", "orders");
    fireEvent.click(button("Test Connection"));
    await screen.findByText("Connection test successful!");
    fireEvent.click(button(/Add Connection/));
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(Object.keys(onSave.mock.calls[0][0]).filter((key) => key.startsWith("ssh"))).toEqual([]);
  });

  it("require host, user and, for a key, its file before a test", () => {
    openForm();
    type("Connection Name*", "Orders");
    type("Database*", "orders");
    fireEvent.click(sshSwitch());
    expect(button("Test Connection").disabled).toBe(true);
    type("SSH Host*", "bastion");
    type("SSH User*", "deploy");
    expect(button("Test Connection").disabled).toBe(false);
    fireEvent.click(button("Private Key"));
    expect(button("Test Connection").disabled).toBe(true);
    fireEvent.blur(screen.getByLabelText("Private Key File*"));
    expect(screen.getByText("Private key file is required")).toBeTruthy();
    type("Private Key File*", "/home/me/.ssh/id_ed25519");
    expect(button("Test Connection").disabled).toBe(false);
    // The secret field names what it is for.
    expect(screen.getByLabelText("Passphrase")).toBeTruthy();
  });

  it("show an unknown host key's fingerprint, and trusting it tests again with the key in the record", async () => {
    const { onSave } = openForm();
    fillPostgresThroughSsh();
    type("SSH Password", "s3cret");
    App.TestConnectionInput.mockRejectedValueOnce(UNKNOWN_KEY);
    fireEvent.click(button("Test Connection"));
    expect((await screen.findByTestId("ssh-fingerprint")).textContent).toBe(FINGERPRINT);
    expect(button(/Add Connection/).disabled).toBe(true);

    fireEvent.click(button("Trust this key"));
    await screen.findByText("Connection test successful!");
    const tested = App.TestConnectionInput.mock.calls.at(-1)?.[0] as ConnectionInput;
    expect(tested).toMatchObject({
      sshEnabled: true,
      sshHost: "bastion",
      sshPort: 2222,
      sshUser: "deploy",
      sshAuth: "password",
      sshSecret: "s3cret",
      sshHostKey: FINGERPRINT,
    });
    expect(tested).not.toHaveProperty("sshKeyPath");
    expect(screen.getByTestId("ssh-trusted-key").textContent).toContain(FINGERPRINT);

    fireEvent.click(button(/Add Connection/));
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0][0]).toMatchObject({ sshHostKey: FINGERPRINT, sshSecret: "s3cret" });
  });

  it("forgetting the trusted key takes back a passed test", async () => {
    openForm();
    fillPostgresThroughSsh();
    App.TestConnectionInput.mockRejectedValueOnce(UNKNOWN_KEY);
    fireEvent.click(button("Test Connection"));
    fireEvent.click(await screen.findByRole("button", { name: "Trust this key" }));
    await screen.findByText("Connection test successful!");
    fireEvent.click(button("Forget"));
    expect(screen.queryByText("Connection test successful!")).toBeNull();
    expect(button(/Add Connection/).disabled).toBe(true);
  });

  it("open a saved tunnel with its settings and never its secret", () => {
    const saved = savedConnection({
      id: 7,
      name: "Orders",
      type: "mysql",
      database: "orders",
      sshEnabled: true,
      sshHost: "bastion",
      sshPort: 2222,
      sshUser: "deploy",
      sshAuth: "key",
      sshKeyPath: "/home/me/.ssh/id_ed25519",
      sshSecretKey: "iv:tag:sealed",
      sshHostKey: FINGERPRINT,
    });
    openForm(saved);
    expect(sshSwitch().getAttribute("aria-checked")).toBe("true");
    expect((screen.getByLabelText("Private Key File*") as HTMLInputElement).value).toBe("/home/me/.ssh/id_ed25519");
    expect((screen.getByLabelText("Passphrase") as HTMLInputElement).value).toBe("");
    expect(screen.getByText("Leave empty to keep the saved passphrase")).toBeTruthy();
    // Unchanged, it needs no new test.
    expect(button("Save Changes").disabled).toBe(false);
  });
});

describe("connection fingerprint and host key text", () => {
  it("is unchanged without a tunnel and follows every tunnel field with one", () => {
    const plain = initialFormState();
    expect(connectionFingerprint({ ...plain, sshHost: "ignored while off" })).toBe(connectionFingerprint(plain));
    const tunnelled = { ...plain, sshEnabled: true, sshHost: "bastion", sshUser: "deploy" };
    for (const patch of [{ sshPort: "2200" }, { sshSecret: "x" }, { sshHostKey: FINGERPRINT }, { sshAuth: "key" as const }]) {
      expect(connectionFingerprint({ ...tunnelled, ...patch })).not.toBe(connectionFingerprint(tunnelled));
    }
  });

  it("finds the offered fingerprint only in the unknown-key error", () => {
    expect(untrustedHostKey(UNKNOWN_KEY)).toBe(FINGERPRINT);
    expect(
      untrustedHostKey(
        `connect: ssh tunnel: REMOTE HOST IDENTIFICATION HAS CHANGED for bastion:22: the server offered the key ${FINGERPRINT}, but the trusted key is SHA256:abc`,
      ),
    ).toBeNull();
    expect(untrustedHostKey(undefined)).toBeNull();
  });
});
