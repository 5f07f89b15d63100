// What the editor offers while the user types: keywords and table names anywhere, and a
// table's columns after "table." (or "alias.") or where the statement names the table. The
// reading is done on the dialect's tokens, so a dot inside a string or a comment offers
// nothing. The editor feeds these functions; they know nothing of CodeMirror.
import { lexSql, type SqlDialect, type SqlToken } from "@/lib/sqlLexer";

/** Where the cursor stands: after "name." (columns of that name's table) or in a plain word. */
export type CompletionPlace =
  | { kind: "member"; qualifier: string; from: number }
  | { kind: "word"; from: number }
  | { kind: "none" };

/** A quoted name's text without its quotes (doubled quotes undone); a plain word as it is. */
export function nameText(token: SqlToken, sql: string): string {
  const text = sql.slice(token.start, token.end);
  if (token.kind !== "quotedIdentifier") return text;
  const open = text[0];
  const close = open === "[" ? "]" : open;
  const inner = text.slice(1, token.unterminated ? undefined : -1);
  return open === "[" ? inner : inner.split(close + close).join(close);
}

const isName = (token: SqlToken | undefined) => token?.kind === "word" || token?.kind === "quotedIdentifier";

/**
 * The place of the cursor at the end of `before` (the statement's text up to the cursor).
 * Inside a string, a comment or a number nothing is offered.
 */
export function completionPlace(before: string, dialect: SqlDialect): CompletionPlace {
  const tokens = lexSql(before, dialect);
  let at = tokens.length - 1;
  const last = tokens[at];
  let from = before.length;
  if (last && last.kind === "word" && last.end === before.length) {
    from = last.start;
    at--;
  } else if (last && last.end === before.length && !(last.kind === "operator" || last.kind === "whitespace" || last.kind === "newline")) {
    return { kind: "none" };
  }
  const dot = tokens[at];
  if (dot?.kind === "operator" && before.slice(dot.start, dot.end) === "." && isName(tokens[at - 1])) {
    return { kind: "member", qualifier: nameText(tokens[at - 1], before), from };
  }
  return { kind: "word", from };
}

// Words after a table name that are clauses, not an alias.
const NOT_ALIAS = new Set(
  (
    "WHERE JOIN ON LEFT RIGHT INNER OUTER FULL CROSS NATURAL GROUP ORDER LIMIT SET USING UNION HAVING WINDOW " +
    "OFFSET RETURNING VALUES EXCEPT INTERSECT FOR LATERAL STRAIGHT_JOIN"
  ).split(" "),
);

/**
 * The tables a statement names, by every name they go by in it: each known table that
 * appears as a name (matched without regard to case), and the alias that follows it
 * ("orders o", "orders AS o"). Keys are lower-cased; values are the tables' own names.
 */
export function tablesInStatement(statement: string, dialect: SqlDialect, tables: readonly string[]): Map<string, string> {
  const known = new Map(tables.map((name) => [name.toLowerCase(), name]));
  const found = new Map<string, string>();
  const tokens = lexSql(statement, dialect).filter(
    (token) => token.kind !== "whitespace" && token.kind !== "newline" && token.kind !== "comment",
  );
  tokens.forEach((token, index) => {
    if (!isName(token)) return;
    // A qualified column ("o.total") or a schema-qualified name's first part is no table here.
    const previous = tokens[index - 1];
    if (previous && statement.slice(previous.start, previous.end) === ".") return;
    const table = known.get(nameText(token, statement).toLowerCase());
    if (!table) return;
    found.set(table.toLowerCase(), table);
    let next = index + 1;
    if (tokens[next] && statement.slice(tokens[next].start, tokens[next].end).toUpperCase() === "AS") next++;
    const alias = tokens[next];
    if (isName(alias) && !NOT_ALIAS.has(nameText(alias, statement).toUpperCase())) {
      const aliasText = nameText(alias, statement).toLowerCase();
      if (!known.has(aliasText)) found.set(aliasText, table);
    }
  });
  return found;
}

/** The table a qualifier stands for in the statement, or the known table of that name. */
export function tableOfQualifier(qualifier: string, named: ReadonlyMap<string, string>, tables: readonly string[]): string | null {
  const key = qualifier.toLowerCase();
  return named.get(key) ?? tables.find((name) => name.toLowerCase() === key) ?? null;
}

/** Whether a column name may be written as it is, or needs quoting. */
export function quoteIfNeeded(name: string, dialect: SqlDialect): string {
  return /^[A-Za-z_][A-Za-z0-9_]*$/.test(name) ? name : quoteName(name, dialect);
}

/** A name quoted for the dialect: `name` on MariaDB/MySQL, "name" elsewhere, inner quotes doubled. */
export function quoteName(name: string, dialect: SqlDialect): string {
  const quote = dialect === "mysql" ? "`" : '"';
  return quote + name.split(quote).join(quote + quote) + quote;
}

/** The statement the sidebar's "Query this table" opens; with a schema, the name is qualified by it. */
export function selectFromTable(name: string, dialect: SqlDialect, schema?: string): string {
  const table = schema ? `${quoteName(schema, dialect)}.${quoteName(name, dialect)}` : quoteName(name, dialect);
  return `SELECT * FROM ${table} LIMIT 100`;
}
