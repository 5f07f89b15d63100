// The editor's text as the statements the engine would see, read with the dialect's lexer:
// a semicolon inside a string, a quoted name, a comment or a dollar-quoted body never ends a
// statement, and neither does one inside the BEGIN ... END body of a routine or trigger. The
// backend splits with its own lexer on the same rules; both are checked against one table
// of cases (tests/sql_split_cases.json).
import { lexSql, type SqlDialect, type SqlToken } from "@/lib/sqlLexer";

/**
 * One statement of a text: [start, end) in the text, without the blanks, comments and
 * semicolon before it, and without the blanks and line comments after it; a block comment at
 * its end stays part of it (the backend's splitter cuts it the same way).
 */
export interface Statement {
  start: number;
  end: number;
  text: string;
}

const isBlank = (token: SqlToken) => token.kind === "whitespace" || token.kind === "newline" || token.kind === "comment";

// Words that open a block which END closes inside a routine body. IF, WHILE, LOOP and
// REPEAT only open one in MariaDB/MySQL's procedural language (IF( is the function).
const BLOCK_OPENERS = new Set(["BEGIN", "CASE"]);
const MYSQL_BLOCK_OPENERS = new Set(["IF", "WHILE", "LOOP", "REPEAT"]);
// The word after END that names what it closes ("END IF", "END CASE"); it opens nothing.
const END_QUALIFIERS = new Set(["IF", "CASE", "WHILE", "LOOP", "REPEAT"]);

/**
 * Tracks BEGIN ... END bodies so that their semicolons stay inside the statement. A BEGIN
 * that starts a statement is a transaction ("BEGIN;", "BEGIN WORK"), not a body.
 */
class BlockDepth {
  private depth = 0;
  private afterEnd = false;

  constructor(private readonly dialect: SqlDialect) {}

  get inside(): boolean {
    return this.depth > 0;
  }

  reset(): void {
    this.depth = 0;
    this.afterEnd = false;
  }

  /** Reads one word; `first` says it starts the statement, `next` is the text after it. */
  word(word: string, first: boolean, next: () => string): void {
    const upper = word.toUpperCase();
    if (this.afterEnd) {
      this.afterEnd = false;
      if (END_QUALIFIERS.has(upper)) return;
    }
    if (upper === "BEGIN") {
      if (!first) this.depth++;
      return;
    }
    if (this.depth === 0) return;
    if (upper === "END") {
      this.depth--;
      this.afterEnd = true;
    } else if (BLOCK_OPENERS.has(upper)) {
      this.depth++;
    } else if (this.dialect === "mysql" && MYSQL_BLOCK_OPENERS.has(upper) && next() !== "(") {
      this.depth++;
    }
  }

  other(): void {
    this.afterEnd = false;
  }
}

/** The statements of a text in order; empty ones (only blanks, comments, semicolons) are left out. */
export function splitStatements(sql: string, dialect: SqlDialect): Statement[] {
  const tokens = lexSql(sql, dialect);
  const statements: Statement[] = [];
  const blocks = new BlockDepth(dialect);
  let first = -1; // the statement's first token that is not blank
  let last = -1; // its last token that is neither blank nor a line comment
  const close = () => {
    if (first >= 0) {
      const start = tokens[first].start;
      const end = tokens[last].end;
      statements.push({ start, end, text: sql.slice(start, end) });
    }
    first = last = -1;
    blocks.reset();
  };
  const nextSignificant = (from: number) => {
    for (let k = from; k < tokens.length; k++) {
      if (!isBlank(tokens[k])) return sql.slice(tokens[k].start, tokens[k].end);
    }
    return "";
  };
  tokens.forEach((token, index) => {
    if (token.kind === "operator" && sql.slice(token.start, token.end) === ";" && !blocks.inside) {
      close();
      return;
    }
    if (isBlank(token)) {
      if (first >= 0 && token.kind === "comment" && sql.startsWith("/*", token.start)) last = index;
      return;
    }
    const starts = first < 0;
    if (starts) first = index;
    last = index;
    if (token.kind === "word") {
      blocks.word(sql.slice(token.start, token.end), starts, () => nextSignificant(index + 1));
    } else {
      blocks.other();
    }
  });
  close();
  return statements;
}

/**
 * The statement the cursor is in. Between statements (on the blank line after one, or just
 * past its semicolon) it is the one that ends before the cursor, else the next one.
 */
export function statementAt(statements: readonly Statement[], cursor: number): Statement | null {
  let before: Statement | null = null;
  for (const statement of statements) {
    if (cursor >= statement.start && cursor <= statement.end) return statement;
    if (statement.end < cursor) before = statement;
    else return before ?? statement;
  }
  return before;
}

/**
 * The statements a run takes: those of the selection when there is one (offsets moved into
 * the whole text), else the one under the cursor.
 */
export function statementsToRun(
  sql: string,
  dialect: SqlDialect,
  selection: { from: number; to: number },
): Statement[] {
  if (selection.to > selection.from) {
    return splitStatements(sql.slice(selection.from, selection.to), dialect).map((statement) => ({
      ...statement,
      start: statement.start + selection.from,
      end: statement.end + selection.from,
    }));
  }
  const found = statementAt(splitStatements(sql, dialect), selection.from);
  return found ? [found] : [];
}
