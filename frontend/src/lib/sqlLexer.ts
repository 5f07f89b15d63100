// The SQL lexer of each engine the program connects to, ported from the backend's
// (src/db/sql_lexer.cpp) and tested against the same table of cases
// (tests/sql_lexer_cases.json). Pages draw SQL with it, so that a comment or a string looks
// like one exactly where the engine sees one: PostgreSQL nests block comments, reads "\" as
// a plain character in standard strings and ends "--" only at a line feed; MariaDB/MySQL
// runs the inside of "/*! ... */", needs a space after "--" and escapes with "\"; SQLite has
// rules of its own.

export type SqlDialect = "postgres" | "mysql" | "sqlite";

export type SqlTokenKind =
  | "whitespace"
  | "newline"
  | "comment"
  | "executableComment"
  | "string"
  | "quotedIdentifier"
  | "word"
  | "number"
  | "parameter"
  | "operator"
  | "other";

// start and end are offsets in UTF-16 code units of the lexed string. unterminated marks a
// string, quoted identifier or comment whose closing delimiter never came: it runs to the
// end of the text.
export interface SqlToken {
  kind: SqlTokenKind;
  start: number;
  end: number;
  unterminated?: boolean;
}

// The dialect of a saved connection's type as the backend stores it. Types without a lexer
// of their own are read with PostgreSQL's rules, the closest to standard SQL.
export function dialectOfDbType(dbType: string): SqlDialect {
  switch (dbType.toLowerCase()) {
    case "mysql":
    case "mariadb":
      return "mysql";
    case "sqlite":
    case "sqlite3":
      return "sqlite";
    default:
      return "postgres";
  }
}

const enum C {
  Tab = 9,
  LineFeed = 10,
  VerticalTab = 11,
  FormFeed = 12,
  CarriageReturn = 13,
  Space = 32,
  Quote = 39, // '
  DoubleQuote = 34, // "
  Backtick = 96, // `
  Backslash = 92,
  Dollar = 36,
}

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

function isHexDigit(c: number): boolean {
  return isDigit(c) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
}

function isLetter(c: number): boolean {
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

// Every engine takes characters outside ASCII as identifier characters.
function isWordStart(c: number): boolean {
  return isLetter(c) || c === 95 || c >= 0x80;
}

function isWordPart(c: number): boolean {
  return isWordStart(c) || isDigit(c) || c === C.Dollar;
}

function isHorizontalSpace(c: number): boolean {
  return c === C.Space || c === C.Tab || c === C.VerticalTab || c === C.FormFeed;
}

const OPERATOR_CHARS = "+-*/<>=~!@#%^&|`?:";
const PUNCTUATION = "(),;.[]{}";

class Lexer {
  private readonly tokens: SqlToken[] = [];
  private i = 0;
  private readonly n: number;

  constructor(
    private readonly sql: string,
    private readonly dialect: SqlDialect,
  ) {
    this.n = sql.length;
  }

  run(): SqlToken[] {
    while (this.i < this.n) this.next();
    return this.tokens;
  }

  private at(k: number): number {
    return k < this.n ? this.sql.charCodeAt(k) : -1;
  }

  private push(kind: SqlTokenKind, end: number, unterminated = false): void {
    const token: SqlToken = { kind, start: this.i, end };
    if (unterminated) token.unterminated = true;
    this.tokens.push(token);
    this.i = end;
  }

  private next(): void {
    const i = this.i;
    const c = this.at(i);
    const d = this.dialect;

    if (c === C.LineFeed) return this.push("newline", i + 1);
    if (c === C.CarriageReturn) return this.push("newline", this.at(i + 1) === C.LineFeed ? i + 2 : i + 1);
    if (isHorizontalSpace(c)) {
      let k = i + 1;
      while (isHorizontalSpace(this.at(k))) k++;
      return this.push("whitespace", k);
    }
    if (this.lineCommentAt(i)) return this.push("comment", this.lineEnd(i));
    if (this.at(i) === 47 && this.at(i + 1) === 42) return this.blockComment();

    const quoted = this.quotedAt(i);
    if (quoted) return quoted();

    if (isDigit(c) || (c === 46 && isDigit(this.at(i + 1)))) return this.number();
    if (isWordStart(c) || (d === "mysql" && c === C.Dollar)) {
      let k = i + 1;
      while (k < this.n && isWordPart(this.at(k))) k++;
      return this.push("word", k);
    }
    const parameterEnd = this.parameterEnd(i);
    if (parameterEnd > i) return this.push("parameter", parameterEnd);
    if (PUNCTUATION.includes(String.fromCharCode(c))) return this.push("operator", i + 1);
    if (c >= 0 && c < 0x80 && OPERATOR_CHARS.includes(String.fromCharCode(c))) {
      let k = i + 1;
      while (
        k < this.n &&
        OPERATOR_CHARS.includes(String.fromCharCode(this.at(k))) &&
        !this.lineCommentAt(k) &&
        !(this.at(k) === 47 && this.at(k + 1) === 42) &&
        !this.quotedAt(k) &&
        this.parameterEnd(k) === k
      ) {
        k++;
      }
      return this.push("operator", k);
    }
    return this.push("other", i + 1);
  }

  // Where a line comment starts at k: "--" on every engine (MariaDB/MySQL only with a space
  // or control character, or the end, right after it) and "#" on MariaDB/MySQL.
  private lineCommentAt(k: number): boolean {
    const c = this.at(k);
    if (this.dialect === "mysql" && c === 35) return true;
    if (c !== 45 || this.at(k + 1) !== 45) return false;
    if (this.dialect !== "mysql") return true;
    const after = this.at(k + 2);
    return after === -1 || after <= C.Space || after === 0x7f;
  }

  // Line comments end before the line break. PostgreSQL takes a lone carriage return for
  // one; MariaDB/MySQL and SQLite only a line feed.
  private lineEnd(k: number): number {
    let m = k;
    const cr = this.dialect === "postgres";
    while (m < this.n && this.at(m) !== C.LineFeed && !(cr && this.at(m) === C.CarriageReturn)) m++;
    return m;
  }

  private blockComment(): void {
    const i = this.i;
    if (this.dialect === "postgres") {
      let depth = 0;
      let k = i;
      while (k < this.n) {
        if (this.at(k) === 47 && this.at(k + 1) === 42) {
          depth++;
          k += 2;
        } else if (this.at(k) === 42 && this.at(k + 1) === 47) {
          k += 2;
          if (--depth === 0) return this.push("comment", k);
        } else {
          k++;
        }
      }
      return this.push("comment", this.n, true);
    }
    const close = this.sql.indexOf("*/", i + 2);
    const executable =
      this.dialect === "mysql" && (this.at(i + 2) === 33 || (this.at(i + 2) === 77 && this.at(i + 3) === 33));
    const kind: SqlTokenKind = executable ? "executableComment" : "comment";
    if (close < 0) return this.push(kind, this.n, true);
    return this.push(kind, close + 2);
  }

  // The scanner of the quoted token (string or quoted identifier, with its prefix) that
  // starts at k, or nothing.
  private quotedAt(k: number): (() => void) | null {
    const c = this.at(k);
    const c1 = this.at(k + 1);
    const lower = c | 0x20;
    const d = this.dialect;
    if (d === "postgres") {
      if (c === C.Quote) return () => this.quoted(k + 1, C.Quote, "string", false);
      if (c === C.DoubleQuote) return () => this.quoted(k + 1, C.DoubleQuote, "quotedIdentifier", false);
      if (c1 === C.Quote && lower === 101) return () => this.quoted(k + 2, C.Quote, "string", true); // E'...'
      if (c1 === C.Quote && (lower === 98 || lower === 120 || lower === 110)) {
        return () => this.quoted(k + 2, C.Quote, "string", false); // B'...', X'...', N'...'
      }
      if (lower === 117 && c1 === 38 && (this.at(k + 2) === C.Quote || this.at(k + 2) === C.DoubleQuote)) {
        const q = this.at(k + 2);
        return () => this.quoted(k + 3, q, q === C.Quote ? "string" : "quotedIdentifier", false); // U&'...'
      }
      if (c === C.Dollar) {
        const tagEnd = this.dollarTagEnd(k);
        if (tagEnd > 0) return () => this.dollarQuoted(tagEnd);
      }
      return null;
    }
    if (d === "mysql") {
      if (c === C.Quote || c === C.DoubleQuote) return () => this.quoted(k + 1, c, "string", true);
      if (c === C.Backtick) return () => this.quoted(k + 1, C.Backtick, "quotedIdentifier", false);
      if (c1 === C.Quote && lower === 110) return () => this.quoted(k + 2, C.Quote, "string", true); // N'...'
      if (c1 === C.Quote && (lower === 98 || lower === 120)) {
        return () => this.quoted(k + 2, C.Quote, "string", false); // B'...', X'...'
      }
      return null;
    }
    if (c === C.Quote) return () => this.quoted(k + 1, C.Quote, "string", false);
    if (c === C.DoubleQuote || c === C.Backtick) return () => this.quoted(k + 1, c, "quotedIdentifier", false);
    if (c1 === C.Quote && lower === 120) return () => this.quoted(k + 2, C.Quote, "string", false); // X'...'
    if (c === 91) {
      const close = this.sql.indexOf("]", k + 1);
      return () => this.push("quotedIdentifier", close < 0 ? this.n : close + 1, close < 0);
    }
    return null;
  }

  // A token that ends at the next unescaped quote character; a doubled one stands for itself,
  // and with backslashes on, "\" takes the character after it.
  private quoted(from: number, quote: number, kind: SqlTokenKind, backslashes: boolean): void {
    const end = this.quotedEnd(from, quote, backslashes);
    if (end < 0) return this.push(kind, this.n, true);
    this.push(kind, end);
  }

  // The end of quoted text whose opening quote came just before from, or -1 when the text
  // ends first.
  private quotedEnd(from: number, quote: number, backslashes: boolean): number {
    let k = from;
    while (k < this.n) {
      const c = this.at(k);
      if (backslashes && c === C.Backslash) {
        k += 2;
      } else if (c === quote) {
        if (this.at(k + 1) !== quote) return k + 1;
        k += 2;
      } else {
        k++;
      }
    }
    return -1;
  }

  // The end of a dollar-quote opening ("$$" or "$tag$") at k, or 0 when there is none.
  private dollarTagEnd(k: number): number {
    let m = k + 1;
    if (isWordStart(this.at(m))) {
      m++;
      while (isWordStart(this.at(m)) || isDigit(this.at(m))) m++;
    }
    return this.at(m) === C.Dollar ? m + 1 : 0;
  }

  private dollarQuoted(openEnd: number): void {
    const tag = this.sql.slice(this.i, openEnd);
    const close = this.sql.indexOf(tag, openEnd);
    if (close < 0) return this.push("string", this.n, true);
    this.push("string", close + tag.length);
  }

  private number(): void {
    const i = this.i;
    let k = i;
    const c1 = this.at(i + 1) | 0x20;
    if (this.at(i) === 48 && c1 === 120 && isHexDigit(this.at(i + 2))) {
      k = i + 2;
      while (isHexDigit(this.at(k))) k++;
    } else {
      while (isDigit(this.at(k))) k++;
      if (this.at(k) === 46 && !(this.dialect === "postgres" && this.at(k + 1) === 46)) {
        k++;
        while (isDigit(this.at(k))) k++;
      }
      const e = this.at(k) | 0x20;
      if (e === 101) {
        const sign = this.at(k + 1) === 43 || this.at(k + 1) === 45 ? 1 : 0;
        if (isDigit(this.at(k + 1 + sign))) {
          k += 1 + sign;
          while (isDigit(this.at(k))) k++;
        }
      }
    }
    // MariaDB/MySQL names may begin with digits ("1st_quarter"): a number that runs into a
    // name character is a name.
    if (this.dialect === "mysql" && k < this.n && isWordPart(this.at(k)) && this.at(k) !== 46) {
      let m = k;
      while (m < this.n && isWordPart(this.at(m))) m++;
      const text = this.sql.slice(i, m);
      if (!/[.]/.test(text)) return this.push("word", m);
    }
    this.push("number", k);
  }

  // The end of a parameter or variable at k (k itself when there is none): $1 on
  // PostgreSQL; ?, @name, @@name, @'name' on MariaDB/MySQL; ?, ?NNN, :name, @name, #name,
  // $name on SQLite.
  private parameterEnd(k: number): number {
    const c = this.at(k);
    const d = this.dialect;
    if (d === "postgres") {
      if (c !== C.Dollar || !isDigit(this.at(k + 1))) return k;
      let m = k + 1;
      while (isDigit(this.at(m))) m++;
      return m;
    }
    if (c === 63) {
      let m = k + 1;
      if (d === "sqlite") while (isDigit(this.at(m))) m++;
      return m;
    }
    if (d === "mysql") {
      if (c !== 64) return k;
      let m = k + 1;
      if (this.at(m) === 64) m++;
      const q = this.at(m);
      if (q === C.Quote || q === C.DoubleQuote || q === C.Backtick) {
        const end = this.quotedEnd(m + 1, q, q !== C.Backtick);
        return end < 0 ? this.n : end;
      }
      while (isWordPart(this.at(m)) || this.at(m) === 46) m++;
      return m > k + 1 ? m : k;
    }
    if (c !== 58 && c !== 64 && c !== 35 && c !== C.Dollar) return k;
    let m = k + 1;
    while (isWordPart(this.at(m))) m++;
    return m > k + 1 ? m : k;
  }
}

// The text as the engine's tokens, in order, covering every character exactly once.
export function lexSql(sql: string, dialect: SqlDialect): SqlToken[] {
  return new Lexer(sql, dialect).run();
}
