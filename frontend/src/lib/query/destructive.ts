// Which statements the editor asks about before running: those that throw data away
// (DROP, TRUNCATE, ALTER ... DROP, and DELETE or UPDATE of every row). Judged on the
// dialect's tokens, so a keyword inside a string, a quoted name or a comment never counts,
// while the inside of a MariaDB/MySQL executable comment (which the server runs) does.
import { lexSql, type SqlDialect } from "@/lib/sqlLexer";

// "/*!", "/*M!" and an optional version number lead an executable comment's text.
const EXECUTABLE_HEAD = /^\/\*M?!\d{0,6}/;

/** The statement's words outside parentheses, upper-cased, in order. */
function topLevelWords(sql: string, dialect: SqlDialect): string[] {
  const words: string[] = [];
  let depth = 0;
  const read = (text: string) => {
    for (const token of lexSql(text, dialect)) {
      const piece = text.slice(token.start, token.end);
      if (token.kind === "operator") {
        if (piece === "(") depth++;
        else if (piece === ")") depth = Math.max(0, depth - 1);
      } else if (token.kind === "word" && depth === 0) {
        words.push(piece.toUpperCase());
      } else if (token.kind === "executableComment") {
        const inner = piece.replace(EXECUTABLE_HEAD, "");
        read(token.unterminated ? inner : inner.slice(0, -2));
      }
    }
  };
  read(sql);
  return words;
}

/** Whether one statement destroys data and should be confirmed first. */
export function isDestructive(statement: string, dialect: SqlDialect): boolean {
  const words = topLevelWords(statement, dialect);
  const verb = words[0];
  if (verb === "DROP" || verb === "TRUNCATE") return true;
  if (verb === "ALTER") return words.includes("DROP");
  // A leading WITH carries its queries in parentheses; the change follows at the top level.
  if (verb !== "DELETE" && verb !== "UPDATE" && verb !== "WITH") return false;
  const change = words.findIndex((word) => word === "DELETE" || word === "UPDATE");
  return change >= 0 && !words.slice(change + 1).includes("WHERE");
}

const SCHEMA_VERBS = new Set(["CREATE", "DROP", "ALTER", "RENAME"]);

/** Whether a statement may add, remove or reshape tables, so names known before may be stale. */
export function changesSchema(statement: string, dialect: SqlDialect): boolean {
  return SCHEMA_VERBS.has(topLevelWords(statement, dialect)[0] ?? "");
}
