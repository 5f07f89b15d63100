// How a statement the agent wants to run is drawn: every character that would not show, or
// would move other text, as a visible escape, and each lexical token with its colour. The
// approval card, the tool rows and the result pane all draw SQL from these pieces, so what
// the user reads is the string that runs, character for character.
import type { SqlToken, SqlTokenKind } from "./sqlLexer";

/** The colour a token is drawn in. */
export type SqlTone =
  | "plain"
  | "keyword"
  | "string"
  | "comment"
  | "executableComment"
  | "quotedIdentifier"
  | "number"
  | "parameter"
  | "operator";

/**
 * One drawn part of a token:
 * - text: characters that show as themselves;
 * - escape: one character that would not show (or would reorder its neighbours), drawn as
 *   its code point in a badge; `label` names it for screen readers;
 * - spaces: a long run of plain spaces, drawn as a counted badge so it cannot push the rest
 *   of the line out of view;
 * - carriageReturn: a CR that is not part of a CRLF; the engines may or may not end a line
 *   there, so it is drawn as a marker followed by a line break.
 * `source` is always the exact text of the statement that the part stands for.
 */
export type SqlPart =
  | { kind: "text"; source: string }
  | { kind: "escape"; source: string; codePoint: string; label: string }
  | { kind: "spaces"; source: string }
  | { kind: "carriageReturn"; source: string };

/** One token of the statement, coloured, cut into its drawn parts. */
export interface SqlPiece {
  tone: SqlTone;
  parts: SqlPart[];
}

/** Runs of more plain spaces than this are drawn as one counted badge. */
export const SPACE_RUN_BADGE_MIN = 16;

// What is not drawn as itself: controls other than tab and LF (a CR is looked at on its own),
// format characters (direction controls, zero-width characters, BOM, tag characters, soft
// hyphen, ...), line and paragraph separators (which break lines and bidi paragraphs), lone
// surrogate halves, and runs of more than SPACE_RUN_BADGE_MIN plain spaces.
const NOT_PLAIN = new RegExp(`(?![\\t\\n])[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}\\p{Cs}]| {${SPACE_RUN_BADGE_MIN + 1},}`, "gu");

const NAMES: Record<number, string> = {
  0x00: "null",
  0x08: "backspace",
  0x0b: "vertical tab",
  0x0c: "form feed",
  0x1b: "escape",
  0x7f: "delete",
  0x00ad: "soft hyphen",
  0x061c: "arabic letter mark",
  0x200b: "zero width space",
  0x200c: "zero width non-joiner",
  0x200d: "zero width joiner",
  0x200e: "left-to-right mark",
  0x200f: "right-to-left mark",
  0x2028: "line separator",
  0x2029: "paragraph separator",
  0x202a: "left-to-right embedding",
  0x202b: "right-to-left embedding",
  0x202c: "pop directional formatting",
  0x202d: "left-to-right override",
  0x202e: "right-to-left override",
  0x2060: "word joiner",
  0x2066: "left-to-right isolate",
  0x2067: "right-to-left isolate",
  0x2068: "first strong isolate",
  0x2069: "pop directional isolate",
  0xfeff: "zero width no-break space",
};

/** "U+202E", "U+0007", "U+E0041": the code point as Unicode writes it. */
export function codePointText(codePoint: number): string {
  return "U+" + codePoint.toString(16).toUpperCase().padStart(4, "0");
}

function describe(char: string, codePoint: number): string {
  const name = NAMES[codePoint];
  if (name) return name;
  if (/\p{Cc}/u.test(char)) return "control character";
  if (/\p{Cs}/u.test(char)) return "lone surrogate";
  return "invisible formatting character";
}

/**
 * Cuts a text into its drawn parts: plain text, escapes, long space runs and lone CRs. Tab
 * and LF stay plain text; a CR directly before an LF stays with it as one plain line break.
 * Joining the parts' `source` gives the text back unchanged.
 */
export function visibleParts(text: string): SqlPart[] {
  const parts: SqlPart[] = [];
  let plainFrom = 0;
  const plainUpTo = (end: number) => {
    if (end > plainFrom) parts.push({ kind: "text", source: text.slice(plainFrom, end) });
  };
  // One shared expression, stepped with exec: matchAll would compile a copy for every token.
  NOT_PLAIN.lastIndex = 0;
  for (let match = NOT_PLAIN.exec(text); match !== null; match = NOT_PLAIN.exec(text)) {
    const found = match[0];
    const at = match.index;
    if (found === "\r" && text[at + 1] === "\n") continue;
    plainUpTo(at);
    plainFrom = at + found.length;
    if (found[0] === " ") {
      parts.push({ kind: "spaces", source: found });
    } else if (found === "\r") {
      parts.push({ kind: "carriageReturn", source: found });
    } else {
      const codePoint = found.codePointAt(0)!;
      const code = codePointText(codePoint);
      parts.push({ kind: "escape", source: found, codePoint: code, label: `${code} ${describe(found, codePoint)}` });
    }
  }
  plainUpTo(text.length);
  return parts;
}

// Words coloured as keywords. Only the colour depends on this list; what is a comment, a
// string or a name comes from the dialect's lexer.
const KEYWORDS = new Set(
  (
    "ADD ALL ALTER AND ANY AS ASC BEGIN BETWEEN BY CASCADE CASE CAST COLUMN COMMIT CONSTRAINT CREATE CROSS " +
    "CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP DATABASE DEFAULT DELETE DESC DISTINCT DO DROP ELSE END " +
    "EXCEPT EXISTS EXPLAIN FALSE FETCH FILTER FOR FOREIGN FROM FULL GRANT GROUP HAVING IF ILIKE IN INDEX " +
    "INNER INSERT INTERSECT INTO IS JOIN KEY LATERAL LEFT LIKE LIMIT NOT NULL OFFSET ON OR ORDER OUTER OVER " +
    "PARTITION PRAGMA PRIMARY RECURSIVE REFERENCES REPLACE RETURNING REVOKE RIGHT ROLLBACK ROW ROWS SELECT " +
    "SET SHOW TABLE TABLES THEN TO TOP TRUE TRUNCATE UNION UNIQUE UPDATE USE USING VALUES VIEW WHEN WHERE " +
    "WINDOW WITH"
  ).split(" "),
);

const TONES: Record<SqlTokenKind, SqlTone> = {
  whitespace: "plain",
  newline: "plain",
  comment: "comment",
  executableComment: "executableComment",
  string: "string",
  quotedIdentifier: "quotedIdentifier",
  word: "plain",
  number: "number",
  parameter: "parameter",
  operator: "operator",
  other: "plain",
};

function toneOf(kind: SqlTokenKind, text: string): SqlTone {
  if (kind === "word" && KEYWORDS.has(text.toUpperCase())) return "keyword";
  return TONES[kind] ?? "plain";
}

/**
 * The statement as coloured pieces, one per token of `tokens` (the dialect lexer's reading of
 * `sql`). Any stretch the tokens leave out is drawn plain, so no character is ever dropped.
 */
export function sqlPieces(sql: string, tokens: readonly SqlToken[]): SqlPiece[] {
  const pieces: SqlPiece[] = [];
  const plain = (start: number, end: number) => {
    if (end > start) pieces.push({ tone: "plain", parts: visibleParts(sql.slice(start, end)) });
  };
  let at = 0;
  for (const token of tokens) {
    const start = Math.max(token.start, at);
    const end = Math.min(token.end, sql.length);
    if (end <= start) continue;
    plain(at, start);
    const text = sql.slice(start, end);
    pieces.push({ tone: toneOf(token.kind, text), parts: visibleParts(text) });
    at = end;
  }
  plain(at, sql.length);
  return pieces;
}
