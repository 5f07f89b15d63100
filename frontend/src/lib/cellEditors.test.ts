import { describe, expect, it } from "vitest";
import { editorKind, editorText, isDateTimeText, parseEdit } from "./cellEditors";

describe("cell editors", () => {
  it("picks the editor by the column's type, and a box of lines for long or multi-line text", () => {
    expect(editorKind("number", 1)).toBe("number");
    expect(editorKind("boolean", null)).toBe("boolean");
    expect(editorKind("uuid", "x")).toBe("text");
    expect(editorKind("text", "short")).toBe("text");
    expect(editorKind("text", "a\nb")).toBe("longText");
    expect(editorKind("text", "x".repeat(61))).toBe("longText");
    expect(editorText("json", { a: 1 })).toBe('{\n  "a": 1\n}');
    expect(editorText("text", null)).toBe("");
  });

  it.each([
    ["number", "12345678901234567890.123456789", { ok: true, value: "12345678901234567890.123456789" }],
    ["number", " -1e5 ", { ok: true, value: "-1e5" }],
    ["number", "42", { ok: true, value: 42 }],
    ["number", "007", { ok: true, value: "007" }],
    ["number", "9007199254740993", { ok: true, value: "9007199254740993" }],
    ["number", "12a", { ok: false, error: "Not a number" }],
    ["json", '{"a": [1, 2]}', { ok: true, value: '{"a": [1, 2]}' }],
    ["text", "it's \"quoted\"\n", { ok: true, value: "it's \"quoted\"\n" }],
    ["boolean", "false", { ok: true, value: false }],
  ] as const)("reads %s %j", (kind, text, expected) => {
    expect(parseEdit(kind, text)).toEqual(expected);
  });

  it("refuses invalid JSON with the parser's reason", () => {
    const parsed = parseEdit("json", "{nope");
    expect(parsed.ok).toBe(false);
    expect(!parsed.ok && parsed.error.startsWith("Invalid JSON: ")).toBe(true);
  });

  it.each([
    ["2024-05-01", true],
    ["2024-05-01 10:30", true],
    ["2024-05-01T10:30:00.123456Z", true],
    ["2024-05-01 10:30:00+02:00", true],
    ["2024-05-01T10:30:00-0500", true],
    ["10:30:15", true],
    ["2024-02-30", false],
    ["2024-13-01", false],
    ["2024-05-01 25:00", false],
    ["yesterday", false],
  ])("date/time %s valid: %s", (text, valid) => {
    expect(isDateTimeText(text)).toBe(valid);
    expect(parseEdit("datetime", text).ok).toBe(valid);
  });
});
