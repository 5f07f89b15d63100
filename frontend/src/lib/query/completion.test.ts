import { describe, expect, it, vi } from "vitest";
import type { ColumnMeta } from "@/lib/bridge";
import { completionPlace, quoteName, selectFromTable, tablesInStatement } from "./completion";
import { nameCompletions } from "./nameCompletion";
import { makeSchemaSource } from "./schemaCache";

const column = (name: string, type = "INTEGER"): ColumnMeta => ({ name, type, nullable: true, defaultValue: null, isPrimaryKey: false });

describe("completionPlace", () => {
  it.each([
    ["SELECT * FROM or", { kind: "word", from: 14 }],
    ["SELECT ", { kind: "word", from: 7 }],
    ["SELECT o.", { kind: "member", qualifier: "o", from: 9 }],
    ["SELECT o.to", { kind: "member", qualifier: "o", from: 9 }],
    ['SELECT "Order Items".q', { kind: "member", qualifier: "Order Items", from: 21 }],
    ["SELECT `a``b`.", { kind: "member", qualifier: "a`b", from: 14 }],
    ["SELECT 'o.", { kind: "none" }],
    ["SELECT 1 -- o.", { kind: "none" }],
    ["SELECT 1.", { kind: "none" }],
  ])("%j", (before, place) => {
    const dialect = before.includes("`") ? "mysql" : "postgres";
    expect(completionPlace(before, dialect)).toEqual(place);
  });
});

describe("tablesInStatement", () => {
  const tables = ["orders", "Order Items", "users"];
  it.each([
    ["SELECT * FROM orders", { orders: "orders" }],
    ["SELECT * FROM ORDERS o JOIN users AS u ON u.id = o.user_id", { orders: "orders", o: "orders", users: "users", u: "users" }],
    ['SELECT * FROM "Order Items" oi WHERE oi.x', { "order items": "Order Items", oi: "Order Items" }],
    ["SELECT * FROM orders WHERE 1", { orders: "orders" }],
    // A qualified column named like a table is no mention of that table.
    ["SELECT o.users FROM orders o", { orders: "orders", o: "orders" }],
    ["SELECT 'users'", {}],
  ])("%s", (sql, expected) => {
    expect(Object.fromEntries(tablesInStatement(sql, "postgres", tables))).toEqual(expected);
  });
});

describe("quoting", () => {
  it.each([
    ["postgres", "orders", '"orders"'],
    ["sqlite", 'we"ird', '"we""ird"'],
    ["mysql", "a`b", "`a``b`"],
  ] as const)("%s quotes %s as %s", (dialect, name, quoted) => {
    expect(quoteName(name, dialect)).toBe(quoted);
  });

  it("opens a table with its quoted name and a limit", () => {
    expect(selectFromTable("order items", "mysql")).toBe("SELECT * FROM `order items` LIMIT 100");
    expect(selectFromTable("Order Items", "postgres", "Sales")).toBe('SELECT * FROM "Sales"."Order Items" LIMIT 100');
  });
});

describe("nameCompletions", () => {
  function fixture() {
    const loaders = {
      listTables: vi.fn(async () => ["orders", "users"]),
      getTableSchema: vi.fn(async (_session: string, table: string) =>
        table === "orders" ? [column("id"), column("total", "NUMERIC"), column("Ship To", "TEXT")] : [column("id"), column("email", "TEXT")],
      ),
    };
    return { loaders, schema: makeSchemaSource("s1", loaders) };
  }
  const labels = (found: Awaited<ReturnType<typeof nameCompletions>>) => found?.options.map((o) => o.label);

  it("offers a table's columns after its alias and a dot, quoting names that need it", async () => {
    const { schema } = fixture();
    const text = "SELECT o. FROM orders o";
    const found = await nameCompletions(text, 9, "postgres", schema);
    expect(found?.from).toBe(9);
    expect(labels(found)).toEqual(["id", "total", '"Ship To"']);
    expect(found?.options[1]).toMatchObject({ type: "column", detail: "NUMERIC" });
  });

  it("offers tables, and the columns of the tables the statement names", async () => {
    const { schema, loaders } = fixture();
    const text = "SELECT * FROM users WHERE em; SELECT 1";
    const found = await nameCompletions(text, 28, "postgres", schema);
    expect(found?.from).toBe(26);
    expect(labels(found)).toEqual(["orders", "users", "id", "email"]);
    // Only the named table's columns were asked for.
    expect(loaders.getTableSchema.mock.calls.map((call) => call[1])).toEqual(["users"]);
  });

  it("asks for each table and column list once per session, and again after a failure", async () => {
    const { schema, loaders } = fixture();
    loaders.getTableSchema.mockRejectedValueOnce("connection lost");
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(labels(await nameCompletions("SELECT orders.", 14, "sqlite", schema))).toEqual([]);
    expect(labels(await nameCompletions("SELECT orders.", 14, "sqlite", schema))).toEqual(["id", "total", '"Ship To"']);
    await nameCompletions("SELECT orders.t", 15, "sqlite", schema);
    expect(loaders.listTables).toHaveBeenCalledTimes(1);
    expect(loaders.getTableSchema).toHaveBeenCalledTimes(2);
  });

  it("offers nothing after an unknown name's dot or inside a string", async () => {
    const { schema } = fixture();
    expect(await nameCompletions("SELECT x.", 9, "postgres", schema)).toBeNull();
    expect(await nameCompletions("SELECT 'or", 10, "postgres", schema)).toBeNull();
  });
});
