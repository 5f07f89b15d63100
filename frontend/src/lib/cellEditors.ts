// What editor a cell gets and how its typed text becomes a value. Numbers, times and JSON
// stay the text the user typed (checked here, converted by the engine), so that a numeric
// with more digits than a script number holds is written exactly.

import { uuidText, valueText, type ColumnType } from "./cells";

export type EditorKind = "text" | "longText" | "number" | "boolean" | "datetime" | "json" | "binary";

/** Texts longer than this, or of more than one line, are edited in a box of several lines. */
const LONG_TEXT = 60;

export function editorKind(type: ColumnType, value: unknown): EditorKind {
  switch (type) {
    case "number":
    case "boolean":
    case "datetime":
    case "json":
    case "binary":
      return type;
    case "uuid":
      return "text";
    default: {
      const text = valueText(value);
      return text.length > LONG_TEXT || text.includes("\n") ? "longText" : "text";
    }
  }
}

/** The text an editor starts with: the value as the grid reads it ("" for NULL). */
export function editorText(kind: EditorKind, value: unknown): string {
  if (value === null || value === undefined) return "";
  if (kind === "json") return typeof value === "string" ? value : JSON.stringify(value, null, 2);
  return kind === "text" ? uuidText(value) : valueText(value);
}

export type ParsedEdit = { ok: true; value: unknown } | { ok: false; error: string };

const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const TIME = /^(\d{2}):(\d{2})(:(\d{2})(\.\d{1,9})?)?$/;
const ZONE = /^(Z|[+-]\d{2}(:?\d{2})?)$/i;

function validDate(text: string): boolean {
  const match = DATE.exec(text);
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || day < 1) return false;
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return day <= days;
}

function validTime(text: string): boolean {
  const match = TIME.exec(text);
  if (!match) return false;
  return Number(match[1]) < 24 && Number(match[2]) < 60 && (match[4] === undefined || Number(match[4]) < 60);
}

/**
 * A date, a time of day, or both, in the forms the three engines all read: YYYY-MM-DD,
 * HH:MM[:SS[.fraction]], or the two joined by a space or "T", with an optional zone (Z,
 * +HH, +HH:MM).
 */
export function isDateTimeText(text: string): boolean {
  let rest = text.trim();
  const zone = /(Z|[+-]\d{2}(:?\d{2})?)$/i.exec(rest);
  if (zone && rest.length > 10 && ZONE.test(zone[0])) rest = rest.slice(0, zone.index);
  const split = /[ T]/.exec(rest);
  if (!split) return validDate(rest) || validTime(rest);
  return validDate(rest.slice(0, split.index)) && validTime(rest.slice(split.index + 1));
}

/** The value the typed text stands for in an editor of that kind, or why it cannot be one. */
export function parseEdit(kind: EditorKind, text: string): ParsedEdit {
  switch (kind) {
    case "number": {
      const trimmed = text.trim();
      if (!NUMBER.test(trimmed)) return { ok: false, error: "Not a number" };
      // A whole number the script holds exactly goes as a number; any other as its digits.
      const whole = /^-?\d+$/.test(trimmed) ? Number(trimmed) : NaN;
      return { ok: true, value: Number.isSafeInteger(whole) && String(whole) === trimmed ? whole : trimmed };
    }
    case "datetime":
      return isDateTimeText(text)
        ? { ok: true, value: text.trim() }
        : { ok: false, error: "Not a date or time (YYYY-MM-DD HH:MM:SS)" };
    case "json":
      try {
        JSON.parse(text);
        return { ok: true, value: text };
      } catch (failure) {
        return { ok: false, error: `Invalid JSON: ${failure instanceof Error ? failure.message : String(failure)}` };
      }
    case "boolean":
      if (text === "true") return { ok: true, value: true };
      if (text === "false") return { ok: true, value: false };
      return { ok: false, error: "Not a boolean" };
    case "binary":
      return { ok: false, error: "Binary values can only be set to NULL or DEFAULT" };
    default:
      return { ok: true, value: text };
  }
}
