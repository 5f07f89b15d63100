import { describe, expect, it } from "vitest";
import type { QueryHistoryEntry, QueryResult } from "@/lib/bridge";
import { errorOffset, exportFileName, filterHistory, gridRows, planText, resultToCsv, resultToJson, resultToTsv, statusLine } from "./results";

const result = (fields: Partial<QueryResult>): QueryResult => ({
  columns: [],
  rows: [],
  rowCount: 0,
  rowsAffected: 0,
  elapsedMs: 0,
  truncated: false,
  ...fields,
});

// Two columns of one name, a NULL, and texts that CSV must quote.
const SAMPLE = result({
  columns: [
    { name: "a", type: "int4" },
    { name: "a", type: "text" },
    { name: "note", type: "json" },
  ],
  rows: [
    [1, 'say "hi", then\nleave', { k: [1, 2] }],
    [2, null, null],
  ],
  rowCount: 2,
});

describe("statusLine", () => {
  it.each([
    [result({ columns: [{ name: "x", type: "" }], rowCount: 1, elapsedMs: 2.4 }), 10_000, "1 row · 2 ms"],
    [result({ columns: [{ name: "x", type: "" }], rowCount: 10_000, elapsedMs: 1234, truncated: true }), 10_000, "10,000 rows · 1,234 ms (first 10,000)"],
    [result({ columns: [{ name: "x", type: "" }], rowCount: 50, truncated: true }), 50, "50 rows · 0 ms (first 50)"],
    [result({ columns: [{ name: "x", type: "" }], rowCount: 0 }), 10_000, "0 rows · 0 ms"],
    [result({ rowsAffected: 4, elapsedMs: 9 }), 10_000, "4 rows affected · 9 ms"],
    [result({ rowsAffected: 1 }), 10_000, "1 row affected · 0 ms"],
  ])("%#: %s", (given, limit, line) => {
    expect(statusLine(given, limit)).toBe(line);
  });
});

describe("result forms", () => {
  it("keys grid rows by position, so repeated names keep both values", () => {
    expect(gridRows(SAMPLE)[0]).toEqual({ "0": 1, "1": 'say "hi", then\nleave', "2": { k: [1, 2] } });
  });

  it("copies as TSV with NULL spelled out", () => {
    expect(resultToTsv(SAMPLE)).toBe('a\ta\tnote\n1\tsay "hi", then\nleave\t{"k":[1,2]}\n2\tNULL\tNULL');
  });

  it("exports CSV with a header, quoted fields, CR LF and NULL as an empty field", () => {
    expect(resultToCsv(SAMPLE)).toBe('a,a,note\r\n1,"say ""hi"", then\nleave","{""k"":[1,2]}"\r\n2,,\r\n');
  });

  it("exports JSON objects whose repeated names are numbered and whose NULLs stay null", () => {
    expect(JSON.parse(resultToJson(SAMPLE))).toEqual([
      { a: 1, a_2: 'say "hi", then\nleave', note: { k: [1, 2] } },
      { a: 2, a_2: null, note: null },
    ]);
  });

  it("names exported files after the tab and the result", () => {
    expect(exportFileName("Query 3", "Result 2", "csv")).toBe("query-3-result-2.csv");
    expect(exportFileName("../..", "", "json")).toBe("result.json");
  });
});

describe("errorOffset", () => {
  it.each([
    // The caret under the spot, the statement on one line.
    ['ERROR:  syntax error at or near "FRM"\nLINE 1: SELECT * FRM t\n                 ^', "SELECT * FRM t", 9],
    // On a later line.
    ['ERROR:  column "nme" does not exist\nLINE 2: WHERE nme = 1\n              ^', "SELECT *\nWHERE nme = 1", 15],
    // A long line cut around the spot.
    ['ERROR:  syntax error at or near "x"\nLINE 1: ...b, c, d, e x\n                      ^', "SELECT a, b, c, d, e x", 21],
    // No position in the message.
    ['ERROR:  relation "nope" does not exist', "SELECT * FROM nope", null],
    // A line beyond the statement.
    ["ERROR: x\nLINE 9: y\n        ^", "SELECT 1", null],
  ])("%#", (message, statement, offset) => {
    expect(errorOffset(message, statement)).toBe(offset);
  });
});

describe("filterHistory", () => {
  const entry = (id: number, sql: string, error: string | null = null): QueryHistoryEntry => ({
    id,
    sql,
    ranAt: "2026-12-16T08:00:00Z",
    elapsedMs: 1,
    rowCount: 0,
    rowsAffected: 0,
    error,
  });
  const entries = [entry(3, "SELECT * FROM Orders"), entry(2, "DELETE FROM users", "permission denied"), entry(1, "SELECT 1")];

  it.each([
    ["", [3, 2, 1]],
    ["  ", [3, 2, 1]],
    ["orders", [3]],
    ["SELECT", [3, 1]],
    ["Permission", [2]],
    ["nothing", []],
  ])("%j keeps %j, in order", (search, ids) => {
    expect(filterHistory(entries, search).map((found) => found.id)).toEqual(ids);
  });
});

describe("planText", () => {
  it("gives PostgreSQL's lines as they are", () => {
    const plan = result({ columns: [{ name: "QUERY PLAN", type: "text" }], rows: [["Seq Scan on t"], ["  Filter: (a > 1)"]] });
    expect(planText(plan)).toBe("Seq Scan on t\n  Filter: (a > 1)");
  });

  it("draws SQLite's rows as their tree", () => {
    const plan = result({
      columns: ["id", "parent", "notused", "detail"].map((name) => ({ name, type: "" })),
      rows: [
        [2, 0, 0, "SCAN t"],
        [5, 2, 0, "SEARCH u USING INDEX i (id=?)"],
        [9, 0, 0, "USE TEMP B-TREE FOR ORDER BY"],
      ],
    });
    expect(planText(plan)).toBe("SCAN t\n  └─ SEARCH u USING INDEX i (id=?)\nUSE TEMP B-TREE FOR ORDER BY");
  });

  it("aligns other tables under their header", () => {
    const plan = result({
      columns: ["id", "table", "key"].map((name) => ({ name, type: "" })),
      rows: [[1, "orders", null]],
    });
    expect(planText(plan)).toBe("id  table   key\n1   orders  NULL");
  });
});
