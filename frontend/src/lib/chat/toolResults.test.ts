import { describe, expect, it } from "vitest";
import type { ToolPart } from "./messages";
import { formatToolName, moreRowsLabel, paneData, recognizeResult, resultSummary, toolRowView } from "./toolResults";

describe("formatToolName", () => {
  it.each([
    ["run_query", "Run Query"],
    ["list_tables", "List Tables"],
    ["unknown", "Unknown"],
    ["get_schema", "Get Schema"],
  ])("%s reads %s", (name, display) => {
    expect(formatToolName(name)).toBe(display);
  });
});

describe("results", () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1 }));
  it.each([
    ["query", { rows: rows(12), rowCount: 12, truncated: false, success: true }, "query", "12 rows"],
    ["truncated query", { rows: rows(1), rowCount: 1, truncated: true }, "query", "1 row, truncated"],
    ["empty query", { rows: [], rowCount: 0 }, "query", "0 rows"],
    ["one-column schema", { tableName: "users", columns: [{ name: "id" }] }, "schema", "users · 1 col"],
    ["schema", { tableName: "t", columns: [{ name: "a" }, { name: "b" }] }, "schema", "t · 2 cols"],
    ["tables", { tables: ["a", "b", "c", "d", "e"] }, "tables", "5 tables"],
    ["one table", { tables: ["a"] }, "tables", "1 table"],
    ["mutation", { rowCount: 3, success: true }, "mutation", ""],
    ["rows before rowCount", { rows: [], rowCount: 4, tables: [] }, "query", "4 rows"],
  ])("%s", (_name, output, kind, summary) => {
    const result = recognizeResult(output);
    expect(result?.kind).toBe(kind);
    expect(resultSummary(result)).toBe(summary);
  });

  it.each([["text"], [null], [[1, 2]], [{ other: 1 }]])("%j is no result", (output) => {
    expect(recognizeResult(output)).toBeNull();
  });

  it.each([
    [7, "+7 more rows"],
    [1, "+1 more row"],
  ])("%i hidden rows read %s", (hidden, label) => {
    expect(moreRowsLabel(hidden)).toBe(label);
  });

  it("builds pane data for each read result and none for a mutation", () => {
    expect(paneData("run_query", recognizeResult({ rows: [{ a: 1 }] }))).toEqual({ title: "Run Query", data: [{ a: 1 }] });
    expect(paneData("run_query", recognizeResult({ rows: [{ a: 1, b: 2 }], columns: ["b", "a"] }))).toEqual({
      title: "Run Query",
      data: [{ a: 1, b: 2 }],
      columns: ["b", "a"],
    });
    // A list that is not all names is no column order.
    expect(paneData("run_query", recognizeResult({ rows: [], columns: [{ name: "a" }] }))).toEqual({ title: "Run Query", data: [] });
    expect(paneData("list_tables", recognizeResult({ tables: ["x"] }))).toEqual({ title: "Tables", data: [{ table_name: "x" }] });
    expect(
      paneData(
        "get_schema",
        recognizeResult({
          tableName: "users",
          columns: [
            { name: "id", type: "INTEGER", nullable: false, defaultValue: null, isPrimaryKey: true },
            { name: "name", type: "TEXT", nullable: true, defaultValue: "'x'", isPrimaryKey: false },
            { name: "note", type: "TEXT", nullable: true, defaultValue: "", isPrimaryKey: false },
          ],
        }),
      ),
    ).toEqual({
      title: "Schema: users",
      data: [
        { column: "id", type: "INTEGER", nullable: "NO", default: "-", primary: "PK" },
        { column: "name", type: "TEXT", nullable: "YES", default: "'x'", primary: "-" },
        { column: "note", type: "TEXT", nullable: "YES", default: "-", primary: "-" },
      ],
    });
    expect(paneData("run_mutation", recognizeResult({ rowCount: 1 }))).toBeNull();
  });
});

describe("tool row", () => {
  const part = (fields: Partial<ToolPart>): ToolPart => ({
    type: "tool-run_query",
    toolCallId: "c1",
    state: "output-available",
    input: {},
    ...fields,
  });

  it.each([
    ["a skipped call", part({ state: "error", errorText: "skipped by user" }), "skipped by user"],
    ["a failure without text", part({ state: "error", errorText: "" }), "error"],
    ["an unsuccessful result with an error", part({ output: { rows: [], success: false, error: "no such table" } }), "no such table"],
    ["an unsuccessful result without an error", part({ output: { rows: [], success: false } }), null],
    ["a success", part({ output: { rows: [], success: true } }), null],
  ])("%s", (_name, p, errorText) => {
    expect(toolRowView(p).errorText).toBe(errorText);
  });

  it("is expandable only for finished read tools with pane data", () => {
    expect(toolRowView(part({ output: { rows: [{ a: 1 }] } })).pane).not.toBeNull();
    expect(toolRowView(part({ state: "input-streaming" })).pane).toBeNull();
    expect(toolRowView(part({ type: "tool-run_mutation", output: { rowCount: 1 } })).pane).toBeNull();
    expect(toolRowView(part({ output: "not json" })).pane).toBeNull();
  });

  it("names a nameless dynamic tool unknown and reads the statement of run_query", () => {
    expect(toolRowView(part({ type: "dynamic-tool" })).displayName).toBe("Unknown");
    expect(toolRowView(part({ type: "dynamic-tool", toolName: "get_schema" })).displayName).toBe("Get Schema");
    expect(toolRowView(part({ input: { sql: "SELECT 1" } })).sql).toBe("SELECT 1");
    expect(toolRowView(part({ input: { sql: "" } })).sql).toBeNull();
    expect(toolRowView(part({ type: "tool-get_schema", input: { sql: "SELECT 1" } })).sql).toBeNull();
  });
});
