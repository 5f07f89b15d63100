import { describe, expect, it } from "vitest";
import cases from "../../../tests/sql_lexer_cases.json";
import { dialectOfDbType, lexSql, type SqlDialect } from "./sqlLexer";

// The backend's lexer is tested against the same table (src/db/sql_lexer_test.cpp).
interface Case {
  dialect: SqlDialect;
  name: string;
  sql: string;
  tokens: string[][];
}

const shown = (sql: string, dialect: SqlDialect) =>
  lexSql(sql, dialect).map((t) => {
    const row = [t.kind, sql.slice(t.start, t.end)];
    if (t.unterminated) row.push("unterminated");
    return row;
  });

describe("lexSql", () => {
  it.each((cases as Case[]).map((c) => [c.dialect, c.name, c] as const))("%s: %s", (_d, _n, c) => {
    expect(shown(c.sql, c.dialect)).toEqual(c.tokens);
  });

  it("covers every text without gaps, whatever it holds", () => {
    const pieces = [
      ...["'", '"', "`", "[", "]", "$", "$a$", "/*", "*/", "--", "-- ", "#", "\\", "\r", "\n"],
      ...["@", "?", ":", "x", "1", ".", "E", "U&", "\u202e", "\ud83d\ude00"],
    ];
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let round = 0; round < 300; round++) {
      let sql = "";
      for (let k = 0; k < 12; k++) sql += pieces[Math.floor(random() * pieces.length)];
      for (const dialect of ["postgres", "mysql", "sqlite"] as const) {
        const tokens = lexSql(sql, dialect);
        let at = 0;
        for (const t of tokens) {
          expect(t.start).toBe(at);
          expect(t.end).toBeGreaterThan(t.start);
          at = t.end;
        }
        expect(at).toBe(sql.length);
      }
    }
  });

  it("gives the empty text no tokens", () => {
    expect(lexSql("", "postgres")).toEqual([]);
  });
});

describe("dialectOfDbType", () => {
  it.each([
    ["postgres", "postgres"],
    ["mysql", "mysql"],
    ["sqlite", "sqlite"],
    ["MySQL", "mysql"],
  ])("%s is read as %s", (type, dialect) => {
    expect(dialectOfDbType(type)).toBe(dialect);
  });
});
