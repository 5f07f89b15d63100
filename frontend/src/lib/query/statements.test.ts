import { describe, expect, it } from "vitest";
import cases from "../../../../tests/sql_split_cases.json";
import type { SqlDialect } from "@/lib/sqlLexer";
import { splitStatements, statementAt, statementsToRun } from "./statements";

// The backend splits with its own lexer against the same table (src/db/sql_lexer_test.cpp).
interface Case {
  dialect: SqlDialect;
  name: string;
  sql: string;
  /** Each statement as its text, or as its [start, end) offsets in `sql`. */
  statements: Array<string | [number, number]>;
}

const texts = (c: Case) => c.statements.map((s) => (typeof s === "string" ? s : c.sql.slice(s[0], s[1])));

describe("splitStatements", () => {
  it.each((cases as Case[]).map((c) => [c.dialect, c.name, c] as const))("%s: %s", (_d, _n, c) => {
    const found = splitStatements(c.sql, c.dialect);
    expect(found.map((s) => s.text)).toEqual(texts(c));
    for (const s of found) expect(c.sql.slice(s.start, s.end)).toBe(s.text);
  });
});

describe("the statements a run takes", () => {
  const sql = "SELECT 1;\n\nSELECT 2;  -- two\nSELECT 3";
  // Offsets: "SELECT 1" 0–8, "SELECT 2" 11–19, "SELECT 3" 30–38.
  it.each([
    [0, "SELECT 1"],
    [8, "SELECT 1"],
    [9, "SELECT 1"], // just past the semicolon
    [10, "SELECT 1"], // the blank line after it
    [11, "SELECT 2"],
    [25, "SELECT 2"], // in the comment after it
    [38, "SELECT 3"],
  ])("with the cursor at %i: %s", (cursor, expected) => {
    expect(statementsToRun(sql, "postgres", { from: cursor, to: cursor }).map((s) => s.text)).toEqual([expected]);
  });

  it("before the first statement, the first", () => {
    expect(statementAt(splitStatements("  \nSELECT 1", "sqlite"), 0)?.text).toBe("SELECT 1");
  });

  it("takes every statement of a selection, with offsets in the whole text", () => {
    const run = statementsToRun(sql, "postgres", { from: 4, to: 38 });
    expect(run.map((s) => s.text)).toEqual(["CT 1", "SELECT 2", "SELECT 3"]);
    expect(run.map((s) => sql.slice(s.start, s.end))).toEqual(["CT 1", "SELECT 2", "SELECT 3"]);
  });

  it("takes nothing from an empty text or a selection of only comments", () => {
    expect(statementsToRun("", "mysql", { from: 0, to: 0 })).toEqual([]);
    expect(statementsToRun("-- x\n", "mysql", { from: 0, to: 5 })).toEqual([]);
  });
});
