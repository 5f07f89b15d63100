import { describe, expect, it } from "vitest";
import { sqlPieces, visibleParts, type SqlPart } from "./sqlDisplay";
import type { SqlToken } from "./sqlLexer";

// A compact picture of the parts: plain text as itself, escapes as [U+XXXX], space runs as
// [N spaces], a lone CR as [CR].
function picture(parts: SqlPart[]): string {
  return parts
    .map((part) => {
      switch (part.kind) {
        case "text":
          return part.source;
        case "escape":
          return `[${part.codePoint}]`;
        case "spaces":
          return `[${part.source.length} spaces]`;
        case "carriageReturn":
          return "[CR]";
      }
    })
    .join("");
}

describe("visibleParts", () => {
  const cases: Array<[string, string, string]> = [
    ["plain SQL stays one text", "SELECT * FROM t WHERE a = 'x'", "SELECT * FROM t WHERE a = 'x'"],
    [
      "direction controls",
      "DELETE FROM orders /*\u202e \u2066WHERE id = 5\u2069 \u2066 remove one order */",
      "DELETE FROM orders /*[U+202E] [U+2066]WHERE id = 5[U+2069] [U+2066] remove one order */",
    ],
    ["marks and embeddings", "a\u061cb\u200ec\u200fd\u202ae\u202bf\u202cg\u202dh", "a[U+061C]b[U+200E]c[U+200F]d[U+202A]e[U+202B]f[U+202C]g[U+202D]h"],
    ["isolates", "\u2066\u2067\u2068\u2069", "[U+2066][U+2067][U+2068][U+2069]"],
    ["zero-width characters", "'bob\u200b' \u200c\u200d\u2060\ufeff", "'bob[U+200B]' [U+200C][U+200D][U+2060][U+FEFF]"],
    ["other format characters: soft hyphen, tag letters", "a\u00adb\u{E0041}", "a[U+00AD]b[U+E0041]"],
    ["controls other than tab and LF", "a\u0000b\u0007c\u001bd\u007fe\u0085f\u000bg\u000ch", "a[U+0000]b[U+0007]c[U+001B]d[U+007F]e[U+0085]f[U+000B]g[U+000C]h"],
    ["tab and LF stay as they are", "a\tb\nc", "a\tb\nc"],
    ["CRLF is one line break", "a\r\nb", "a\r\nb"],
    ["a lone CR is marked", "-- note\rDELETE", "-- note[CR]DELETE"],
    ["CR CR LF: the first CR is lone", "a\r\r\nb", "a[CR]\r\nb"],
    ["line and paragraph separators", "a\u2028b\u2029c", "a[U+2028]b[U+2029]c"],
    ["a lone surrogate half", "a\ud800b", "a[U+D800]b"],
    ["letters of other scripts are not escaped", "'שלום' 'مرحبا' '日本' '😀'", "'שלום' 'مرحبا' '日本' '😀'"],
    ["a short run of spaces stays", "a" + " ".repeat(16) + "b", "a" + " ".repeat(16) + "b"],
    ["a long run of spaces is counted", "WHERE id = 5" + " ".repeat(400) + "OR 1=1", "WHERE id = 5[400 spaces]OR 1=1"],
    ["non-breaking spaces are not space runs", "a\u00a0\u00a0b", "a\u00a0\u00a0b"],
    ["empty", "", ""],
  ];
  it.each(cases)("%s", (_, text, expected) => {
    const parts = visibleParts(text);
    expect(picture(parts)).toBe(expected);
    // Nothing is lost or added: the parts stand for the text exactly.
    expect(parts.map((part) => part.source).join("")).toBe(text);
  });

  it("labels escapes with their code point and what they are", () => {
    const [escape] = visibleParts("\u202e");
    expect(escape).toEqual({ kind: "escape", source: "\u202e", codePoint: "U+202E", label: "U+202E right-to-left override" });
    const labels = visibleParts("\u0001\u{E0041}").map((part) => (part.kind === "escape" ? part.label : ""));
    expect(labels).toEqual(["U+0001 control character", "U+E0041 invisible formatting character"]);
  });
});

describe("sqlPieces", () => {
  const token = (kind: SqlToken["kind"], start: number, end: number): SqlToken => ({ kind, start, end });

  it("colours each token, keywords by word, and escapes inside any token", () => {
    const sql = "select x /*\u202e*/ 'a\u200b' \"n\" 5";
    const pieces = sqlPieces(sql, [
      token("word", 0, 6),
      token("whitespace", 6, 7),
      token("word", 7, 8),
      token("whitespace", 8, 9),
      token("comment", 9, 14),
      token("whitespace", 14, 15),
      token("string", 15, 19),
      token("whitespace", 19, 20),
      token("quotedIdentifier", 20, 23),
      token("whitespace", 23, 24),
      token("number", 24, 25),
    ]);
    expect(pieces.map((piece) => [piece.tone, picture(piece.parts)])).toEqual([
      ["keyword", "select"],
      ["plain", " "],
      ["plain", "x"],
      ["plain", " "],
      ["comment", "/*[U+202E]*/"],
      ["plain", " "],
      ["string", "'a[U+200B]'"],
      ["plain", " "],
      ["quotedIdentifier", '"n"'],
      ["plain", " "],
      ["number", "5"],
    ]);
  });

  it("draws what the tokens leave out, and ignores tokens that overlap or overrun", () => {
    const sql = "UPDATE t /*! OR 1=1 */";
    const pieces = sqlPieces(sql, [token("word", 0, 6), token("word", 3, 8), token("executableComment", 9, 99)]);
    expect(pieces.map((piece) => [piece.tone, picture(piece.parts)])).toEqual([
      ["keyword", "UPDATE"],
      ["plain", " t"],
      ["plain", " "],
      ["executableComment", "/*! OR 1=1 */"],
    ]);
    expect(pieces.flatMap((piece) => piece.parts.map((part) => part.source)).join("")).toBe(sql);
  });

  it("draws the whole statement plain when there are no tokens", () => {
    expect(sqlPieces("DELETE\u202e", []).map((piece) => [piece.tone, picture(piece.parts)])).toEqual([["plain", "DELETE[U+202E]"]]);
  });
});
