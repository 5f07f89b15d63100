import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell, makeFakeApp, removeShell, type FakeApp } from "../test/fakeShell";
import * as bridge from "./bridge";

// Failed bound calls reject with the backend's text as a plain string, never an Error.
const FAILURE = "open sqlite: unable to open database file";

let App: FakeApp;

beforeEach(() => {
  const fake = makeFakeApp();
  App = fake.App;
  installShell({ bindings: fake.bindings });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(removeShell);

describe("wrappers that swallow failures", () => {
  const input = { name: "n", type: "postgres" };
  it.each<[string, keyof FakeApp, () => Promise<unknown>, unknown, string]>([
    ["storeApiKey", "StoreApiKey", () => bridge.storeApiKey("openai", "k"), false, "Failed to store API key:"],
    ["getApiKey", "GetApiKey", () => bridge.getApiKey("openai"), null, "Failed to get API key:"],
    ["hasApiKey", "GetApiKey", () => bridge.hasApiKey("openai"), false, "Failed to get API key:"],
    ["deleteApiKey", "DeleteApiKey", () => bridge.deleteApiKey("openai"), false, "Failed to delete API key:"],
    [
      "getConfiguredProviders",
      "GetConfiguredProviders",
      () => bridge.getConfiguredProviders(),
      [],
      "Failed to get configured providers:",
    ],
    [
      "getAppInfo",
      "GetAppInfo",
      () => bridge.getAppInfo(),
      { name: "Veltrano", version: "0.1.0", platform: "desktop" },
      "Failed to get app info:",
    ],
    ["listConnections", "ListConnections", () => bridge.listConnections(), [], "Failed to list connections:"],
    ["updateConnection", "UpdateConnection", () => bridge.updateConnection(4, input), undefined, "Failed to update connection:"],
    ["deleteConnection", "DeleteConnection", () => bridge.deleteConnection(4), false, "Failed to delete connection:"],
  ])("%s logs one line and answers its neutral value", async (_, method, call, neutral, line) => {
    App[method].mockImplementation(() => Promise.reject(FAILURE));
    await expect(call()).resolves.toStrictEqual(neutral);
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith(line, FAILURE);
  });
});

describe("wrappers that pass failures on", () => {
  it.each<[string, keyof FakeApp, () => Promise<unknown>]>([
    ["createConnection", "CreateConnection", () => bridge.createConnection({ name: "n", type: "sqlite" })],
    ["createSession", "CreateSession", () => bridge.createSession(1)],
    ["closeSession", "CloseSession", () => bridge.closeSession("s")],
    ["listTables", "ListTables", () => bridge.listTables("s")],
    ["listObjects", "ListObjects", () => bridge.listObjects("s")],
    ["getTableSchema", "GetTableSchema", () => bridge.getTableSchema("s", "t")],
    ["getTableData", "GetTableData", () => bridge.getTableData("s", "t", 1, 50, "", "")],
    ["startChat", "StartChat", () => bridge.startChat({} as bridge.ChatRequest)],
    ["submitApproval", "SubmitApproval", () => bridge.submitApproval("c", true)],
  ])("%s rejects with the backend's text unchanged", async (_, method, call) => {
    App[method].mockImplementation(() => Promise.reject(FAILURE));
    await expect(call()).rejects.toBe(FAILURE);
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe("answers", () => {
  it("reads absent lists as empty and an empty key as none", async () => {
    // The backend writes an empty list as null.
    expect(await bridge.listConnections()).toEqual([]);
    expect(await bridge.getConfiguredProviders()).toEqual([]);
    expect(await bridge.listTables("s")).toEqual([]);
    expect(await bridge.getTableSchema("s", "t")).toEqual([]);
    expect(await bridge.getApiKey("openai")).toBeNull();
    expect(await bridge.hasApiKey("openai")).toBe(false);
    await bridge.storeApiKey("openai", "sk-1");
    expect(await bridge.getApiKey("openai")).toBe("sk-1");
    expect(await bridge.hasApiKey("openai")).toBe(true);
  });

  it("passes the record's password as its own argument, an empty text when there is none", async () => {
    await bridge.createConnection({ name: "a", type: "postgres", password: "pw" });
    await bridge.createConnection({ name: "b", type: "postgres" });
    await bridge.updateConnection(1, { name: "a", type: "postgres" });
    expect(App.CreateConnection.mock.calls.map(([, password]) => password)).toEqual(["pw", ""]);
    expect(App.UpdateConnection).toHaveBeenCalledWith(1, { name: "a", type: "postgres" }, "");
    // The edit form's empty field keeps the saved password: the backend is told so.
    await bridge.updateConnection(2, { name: "b", type: "postgres" }, true);
    expect(App.UpdateConnection).toHaveBeenLastCalledWith(2, { name: "b", type: "postgres" }, "", true);
  });

  it("gives every column a default, null when the backend left it out", async () => {
    App.GetTableSchema.mockResolvedValue([
      { name: "id", type: "INTEGER", nullable: false, isPrimaryKey: true },
      { name: "note", type: "TEXT", nullable: true, defaultValue: "'x'", isPrimaryKey: false },
    ]);
    expect(await bridge.getTableSchema("s", "t")).toStrictEqual([
      { name: "id", type: "INTEGER", nullable: false, defaultValue: null, isPrimaryKey: true },
      { name: "note", type: "TEXT", nullable: true, defaultValue: "'x'", isPrimaryKey: false },
    ]);
  });

  it("passes the six browsing arguments through in order", async () => {
    await bridge.getTableData("s", "orders", 2, 25, "id", "desc");
    expect(App.GetTableData).toHaveBeenCalledWith("s", "orders", 2, 25, "id", "desc");
  });
});

describe("testConnection", () => {
  it.each<[string, bridge.ConnectionInput, bridge.TestResult]>([
    ["SQLite without a path", { name: "n", type: "sqlite" }, { success: false, error: "Database path is required" }],
    [
      "a connection string without a scheme",
      { name: "n", type: "postgres", connectionString: "host=h dbname=d" },
      { success: false, error: "Invalid connection string format" },
    ],
    [
      "MySQL without a host",
      { name: "n", type: "mysql", database: "d" },
      { success: false, error: "Host and database are required" },
    ],
    [
      "PostgreSQL without a database",
      { name: "n", type: "postgres", host: "h", database: "" },
      { success: false, error: "Host and database are required" },
    ],
  ])("decides %s without the backend", async (_, input, outcome) => {
    expect(await bridge.testConnection(input)).toStrictEqual(outcome);
    expect(App.TestConnectionInput).not.toHaveBeenCalled();
    expect(App.TestConnection).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, bridge.TestResult]>([
    ["resolves", null, { success: true }],
    ["rejects with the backend's text", FAILURE, { success: false, error: FAILURE }],
    ["rejects with no text", "", { success: false, error: "Connection test failed" }],
    ["throws an exception", new Error("bridge gone"), { success: false, error: "bridge gone" }],
  ])("when the backend %s", async (_, answer, outcome) => {
    App.TestConnectionInput.mockImplementation(() => (answer === null ? Promise.resolve(null) : Promise.reject(answer)));
    const input = { name: "n", type: "postgres", host: "h", database: "d", password: "pw" };
    expect(await bridge.testConnection(input)).toStrictEqual(outcome);
    expect(App.TestConnectionInput).toHaveBeenCalledWith(input, "pw");
  });

  it.each<[string, bridge.ConnectionInput, bridge.TestOptions, unknown[]]>([
    ["a SQLite path, which the backend must find", { name: "n", type: "sqlite", database: "/tmp/a.db" }, {}, []],
    [
      "a SQLite file to create",
      { name: "n", type: "sqlite", database: "/tmp/a.db" },
      { createFile: true },
      [null, true],
    ],
    [
      "an edited connection, whose saved password stands in for an empty field",
      { name: "n", type: "postgres", host: "h", database: "d" },
      { savedConnectionId: 7 },
      [7, false],
    ],
  ])("asks the backend about %s", async (_, input, options, extra) => {
    expect(await bridge.testConnection(input, undefined, options)).toStrictEqual({ success: true });
    expect(App.TestConnectionInput).toHaveBeenCalledWith(input, "", ...extra);
  });

  it("tests a saved connection by id with the typed password, and unknown types unchecked", async () => {
    await bridge.testConnection({ name: "n", type: "postgres", host: "h", database: "d" }, 7);
    expect(App.TestConnection).toHaveBeenCalledWith(7, "");
    await bridge.testConnection({ name: "n", type: "mongodb" });
    expect(App.TestConnectionInput).toHaveBeenCalledWith({ name: "n", type: "mongodb" }, "");
  });
});
