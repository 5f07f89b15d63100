import { describe, expect, it } from "vitest";
import { savedConnection } from "../test/fakeShell";
import {
  afterChange,
  afterTest,
  buildConnectionRecord,
  canSave,
  connectionFingerprint,
  getValidationErrors,
  initialFormState,
  parsePort,
  UNTESTED,
  withType,
  type FormState,
} from "./connectionForm";

const hostForm: FormState = {
  ...initialFormState(),
  name: "Orders",
  host: "db.internal",
  port: "5433",
  database: "orders",
  username: "app",
  password: "s3cret",
};

describe("parsePort", () => {
  it.each([
    ["5432", 5432],
    ["54x", 54],
    ["x", null],
    ["", null],
    [" 3306", 3306],
    ["0", 0],
  ])("reads %j as %j", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });
});

describe("the record sent for a test or a save", () => {
  it.each<[string, Partial<FormState>, object]>([
    [
      "host and port, every field",
      {},
      {
        name: "Orders",
        type: "postgres",
        ssl: false,
        host: "db.internal",
        port: 5433,
        database: "orders",
        username: "app",
        password: "s3cret",
      },
    ],
    [
      "a port text with a number before other text",
      { port: "54x", password: "", username: "" },
      { name: "Orders", type: "postgres", ssl: false, host: "db.internal", port: 54, database: "orders", username: null },
    ],
    [
      "a port text without a number",
      { port: "x", password: "" },
      { name: "Orders", type: "postgres", ssl: false, host: "db.internal", port: null, database: "orders", username: "app" },
    ],
    [
      "a connection string: nothing of the host fields, the flag all the same",
      { useConnectionString: true, connectionString: "postgres://u@h/d", ssl: true, envLabel: "staging" },
      {
        name: "Orders",
        type: "postgres",
        ssl: true,
        metadata: '{"envLabel":"staging"}',
        connectionString: "postgres://u@h/d",
      },
    ],
    [
      "SQLite: the path alone, even with a saved connection string",
      { type: "sqlite", database: "/data/shop.db", useConnectionString: true, connectionString: "x", envLabel: "dev" },
      { name: "Orders", type: "sqlite", ssl: false, metadata: '{"envLabel":"dev"}', database: "/data/shop.db" },
    ],
    [
      "read-only on: the flag rides along",
      { type: "sqlite", database: "/data/shop.db", readOnly: true },
      { name: "Orders", type: "sqlite", ssl: false, readOnly: true, database: "/data/shop.db" },
    ],
  ])("%s", (_, patch, record) => {
    expect(buildConnectionRecord({ ...hostForm, ...patch })).toStrictEqual(record);
  });
});

describe("field errors", () => {
  it.each<[string, Partial<FormState>, object]>([
    ["a complete host form", {}, {}],
    ["a blank name and host", { name: "  ", host: " " }, { name: "Connection name is required", host: "Host is required" }],
    ["a blank database", { database: "" }, { database: "Database name is required" }],
    ["SQLite without a path", { type: "sqlite", database: " " }, { database: "File path is required" }],
    ["SQLite ignores the host", { type: "sqlite", host: "", database: "/a.db" }, {}],
    [
      "a blank connection string; host and database no longer count",
      { useConnectionString: true, connectionString: " ", host: "", database: "" },
      { connectionString: "Connection string is required" },
    ],
  ])("%s", (_, patch, errors) => {
    expect(getValidationErrors({ ...hostForm, ...patch })).toStrictEqual(errors);
  });
});

describe("the form's starting values", () => {
  it("starts a new connection on PostgreSQL at localhost:5432", () => {
    expect(initialFormState()).toMatchObject({ type: "postgres", host: "localhost", port: "5432", name: "" });
  });

  it.each<[string, object, Partial<FormState>]>([
    ["a saved port 0 shows 0", { port: 0 }, { port: "0" }],
    ["an absent port shows 5432", { port: undefined }, { port: "5432" }],
    ["an empty type and host", { type: "", host: "" }, { type: "postgres", host: "localhost" }],
    ["a saved string switches its mode on", { connectionString: "mysql://h/d" }, { useConnectionString: true }],
    ["the label from the metadata", { metadata: '{"envLabel":"production"}' }, { envLabel: "production" }],
    ["a password is never filled in", { passwordKey: "a:b:c" }, { password: "" }],
    ["a read-only connection keeps its switch on", { readOnly: true }, { readOnly: true }],
    ["a connection saved before read-only existed is writable", {}, { readOnly: false }],
  ])("%s", (_, fields, expected) => {
    const connection = savedConnection({ id: 3, name: "Saved", host: "h", port: 5432, ...fields });
    expect(initialFormState(connection)).toMatchObject(expected);
  });

  it("a new type brings its default port and the host mode, keeping the other fields", () => {
    const form = { ...hostForm, useConnectionString: true };
    expect(withType(form, "mysql")).toMatchObject({ type: "mysql", port: "3306", useConnectionString: false, host: "db.internal" });
    expect(withType(form, "sqlite")).toMatchObject({ type: "sqlite", port: "", database: "orders" });
  });
});

describe("the test gate", () => {
  const passed = afterTest(UNTESTED, hostForm, { success: true });

  it("a passed test enables Save; a failed one does not", () => {
    expect(canSave(hostForm, UNTESTED)).toBe(false);
    expect(canSave(hostForm, passed)).toBe(true);
    expect(canSave(hostForm, afterTest(UNTESTED, hostForm, { success: false, error: "no" }))).toBe(false);
    expect(canSave({ ...hostForm, name: "" }, passed)).toBe(false);
  });

  it.each<[string, Partial<FormState>, boolean]>([
    ["the name", { name: "Orders (replica)" }, true],
    ["the environment label", { envLabel: "production" }, true],
    ["read-only", { readOnly: true }, true],
    ["the host", { host: "db2.internal" }, false],
    ["the port", { port: "5434" }, false],
    ["the database", { database: "orders2" }, false],
    ["the user name", { username: "admin" }, false],
    ["the password", { password: "other" }, false],
    ["SSL", { ssl: true }, false],
    ["the type", withType(hostForm, "mysql"), false],
    ["the mode", { useConnectionString: true, connectionString: "postgres://h/d" }, false],
  ])("after a pass, changing %s keeps Save enabled: %s", (_, patch, stillPassed) => {
    const changed = { ...hostForm, ...patch };
    expect(canSave(changed, afterChange(passed, changed))).toBe(stillPassed);
  });

  it("changing the string of a passed connection-string test disables Save", () => {
    const form = { ...hostForm, useConnectionString: true, connectionString: "postgres://h/a" };
    const gate = afterTest(UNTESTED, form, { success: true });
    const changed = { ...form, connectionString: "postgres://h/b" };
    expect(canSave(changed, afterChange(gate, changed))).toBe(false);
  });

  it("a failure stays shown until a change, once a test had passed before", () => {
    const failed = afterTest(passed, hostForm, { success: false, error: "refused" });
    expect(afterChange(failed, { ...hostForm, name: "x" }).outcome).toEqual({ success: false, error: "refused" });
    expect(afterChange(failed, { ...hostForm, host: "y" }).outcome).toBeNull();
    // Without an earlier pass nothing clears it.
    const firstFailure = afterTest(UNTESTED, hostForm, { success: false });
    expect(afterChange(firstFailure, { ...hostForm, host: "y" }).outcome).toEqual({ success: false });
  });

  it("a pass for fields that changed while the test ran does not enable Save", () => {
    const typedMeanwhile = { ...hostForm, host: "typed-during-test" };
    const gate = afterChange(afterTest(UNTESTED, hostForm, { success: true }), typedMeanwhile);
    expect(canSave(typedMeanwhile, gate)).toBe(false);
  });

  it("the fingerprint leaves out the name and the label", () => {
    expect(connectionFingerprint(hostForm)).toBe("host:postgres:db.internal:5433:orders:app:s3cret:false");
    expect(connectionFingerprint({ ...hostForm, type: "sqlite", database: "/a.db" })).toBe("sqlite:/a.db");
    expect(connectionFingerprint({ ...hostForm, useConnectionString: true, connectionString: "c" })).toBe("conn:c");
  });
});
