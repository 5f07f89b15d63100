// How the page's grids read values: the type of a column, the text of a value, and the
// tab-separated and CSV forms of a page of rows. Shared by the table viewer and the chat's
// result tables.

export type ColumnType = "number" | "boolean" | "datetime" | "uuid" | "json" | "binary" | "text";

export type Row = Record<string, unknown>;

const DATETIME_START = /^\d{4}-\d{2}-\d{2}/;
const UUID_START = /^[0-9a-f]{8}-[0-9a-f]{4}-/i;

/** SQL NULL as the page receives it: null, or a key the row does not have. */
export const isNull = (value: unknown): value is null | undefined => value === null || value === undefined;
const isStructured = (value: unknown) => typeof value === "object" && value !== null;

/**
 * The text form of a non-null value: texts unchanged, numbers and booleans as the script
 * writes them, JSON lists and objects as compact JSON. Null and absent values give "".
 */
export function valueText(value: unknown): string {
  if (isNull(value)) return "";
  if (typeof value === "string") return value;
  if (isStructured(value)) {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

/**
 * The type of a column from the values it holds, unless its declared SQL type (when the
 * schema is at hand) says binary, uuid or JSON. Nulls are left out (none left: text); all
 * booleans, or all numbers, decide at once; PostgreSQL uuids (lists of 16 bytes) make a uuid
 * column; any other JSON list or object makes a JSON column; otherwise every value's text
 * must start like a date, or like a UUID.
 */
export function inferType(values: readonly unknown[], declared = ""): ColumnType {
  const hinted = declaredColumnType(declared);
  if (hinted) return hinted;
  const present = values.filter((value) => !isNull(value));
  if (present.length === 0) return "text";
  if (present.every((value) => typeof value === "boolean")) return "boolean";
  if (present.every((value) => typeof value === "number")) return "number";
  if (present.every(isUuidBytes)) return "uuid";
  if (present.some(isStructured)) return "json";
  const texts = present.map(valueText);
  if (texts.every((text) => DATETIME_START.test(text))) return "datetime";
  if (texts.every((text) => UUID_START.test(text))) return "uuid";
  return "text";
}

/** The column type a declared SQL type settles by itself, or null when the values decide. */
export function declaredColumnType(declared: string): ColumnType | null {
  const type = declared.trim().toLowerCase();
  if (binaryEncoding(type) !== null) return "binary";
  if (type === "uuid") return "uuid";
  if (type === "json" || type === "jsonb") return "json";
  return null;
}

/**
 * The columns of rows that carry no schema: the query's own order when the result gives it,
 * then any other key of the rows in the order first seen (a row's keys come sorted, not in
 * the query's order).
 */
export function columnsOf(rows: readonly Row[], order: readonly string[] = []): string[] {
  const seen = new Set<string>(order);
  for (const row of rows) {
    for (const key of Object.keys(row)) {
      seen.add(key);
    }
  }
  return [...seen];
}

/** The type of each named column over the given rows, with their declared types if known. */
export function inferColumnTypes(
  columns: readonly string[],
  rows: readonly Row[],
  declared: Readonly<Record<string, string>> = {},
): Record<string, ColumnType> {
  const types: Record<string, ColumnType> = {};
  for (const column of columns) {
    types[column] = inferType(
      rows.map((row) => row[column]),
      declared[column],
    );
  }
  return types;
}

/** A boolean column's value counts as true for true, "true" and 1. */
export function isTruthyCell(value: unknown): boolean {
  return value === true || value === "true" || value === 1;
}

/**
 * A datetime's date, and everything after its "T" (or first space): the time with its
 * fraction of a second and its zone, as far as the value has them.
 */
export function splitDateTime(text: string): { date: string; time: string | null } {
  let at = text.indexOf("T");
  if (at < 0) at = text.indexOf(" ");
  if (at < 0) return { date: text, time: null };
  return { date: text.slice(0, at), time: text.slice(at + 1) };
}

/** PostgreSQL's client hands a uuid over as its 16 raw bytes: a JSON list of 16 numbers. */
function isUuidBytes(value: unknown): value is number[] {
  return (
    Array.isArray(value) &&
    value.length === 16 &&
    value.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255)
  );
}

/** A uuid's usual text form, whether it came as text or as its 16 bytes. */
export function uuidText(value: unknown): string {
  if (!isUuidBytes(value)) return valueText(value);
  const hex = value.map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// ---- binary values ---------------------------------------------------------------------------

/**
 * How a binary column's values travel: PostgreSQL's bytea as Base64 text, the BLOB and
 * BINARY types of SQLite and MySQL as text made of their bytes. Null for a type that is not
 * binary.
 */
export function binaryEncoding(declared: string): "base64" | "raw" | null {
  const type = declared.trim().toLowerCase();
  if (type === "bytea") return "base64";
  if (/^(tiny|medium|long)?blob\b|^(var)?binary\b/.test(type)) return "raw";
  return null;
}

// Control characters other than tab and line breaks, and the mark that stands for bytes that
// were not UTF-8: a text holding them is bytes that came as text.
const BINARY_MARKS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffd]/;

/** Whether a text value is really bytes (a BLOB read as text), unreadable as it is. */
export function looksBinary(text: string): boolean {
  return BINARY_MARKS.test(text);
}

const utf8 = new TextEncoder();

/**
 * The bytes of a binary value. Base64 text is decoded; text made of bytes gives its UTF-8
 * bytes, which are the stored ones except where the server replaced bytes that were not
 * UTF-8 (each such byte then reads as EF BF BD).
 */
export function binaryBytes(value: unknown, encoding: "base64" | "raw"): Uint8Array {
  const text = valueText(value);
  if (encoding === "base64") {
    try {
      const decoded = atob(text);
      const bytes = new Uint8Array(decoded.length);
      for (let i = 0; i < decoded.length; i++) bytes[i] = decoded.charCodeAt(i);
      return bytes;
    } catch {
      // Not Base64 after all: show what arrived.
    }
  }
  return utf8.encode(text);
}

const hexByte = (byte: number) => byte.toString(16).toUpperCase().padStart(2, "0");

/** The first bytes in hex and the size: "0x89504E47… (8 bytes)". */
export function hexPreview(bytes: Uint8Array, shown = 4): string {
  const head = Array.from(bytes.subarray(0, shown), hexByte).join("");
  const more = bytes.length > shown ? "…" : "";
  return `0x${head}${more} (${groupDigits(bytes.length)} ${bytes.length === 1 ? "byte" : "bytes"})`;
}

/** A hex dump: 16 bytes a line, each line led by its offset. */
export function hexDump(bytes: Uint8Array): string {
  const lines: string[] = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const line = Array.from(bytes.subarray(at, at + 16), hexByte).join(" ");
    lines.push(`${at.toString(16).padStart(8, "0")}  ${line}`);
  }
  return lines.join("\n");
}

// ---- the full value ----------------------------------------------------------------------------

/** A value as the full-value window shows it: plain text, a JSON tree, or a hex dump. */
export type FullValue =
  | { kind: "text"; text: string }
  | { kind: "json"; json: unknown; text: string }
  | { kind: "hex"; text: string; summary: string };

/** JSON text inside a text value: an object or a list that parses whole. */
function parsedJsonText(text: string): unknown {
  const start = text.trimStart()[0];
  if (start !== "{" && start !== "[") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** What the full-value window shows for a cell's value. */
export function fullValue(value: unknown, type: ColumnType, encoding: "base64" | "raw" | null = null): FullValue {
  if (type === "binary" || (typeof value === "string" && looksBinary(value))) {
    const bytes = binaryBytes(value, encoding ?? "raw");
    return { kind: "hex", text: hexDump(bytes), summary: hexPreview(bytes) };
  }
  if (type === "uuid") return { kind: "text", text: uuidText(value) };
  const json = isStructured(value) ? value : typeof value === "string" ? parsedJsonText(value) : undefined;
  if (json !== undefined) return { kind: "json", json, text: JSON.stringify(json, null, 2) };
  return { kind: "text", text: valueText(value) };
}

// One formatter for the page: toLocaleString builds a new one on every call, which shows
// when a page of a hundred rows is drawn.
const localeNumber = new Intl.NumberFormat(undefined, { maximumFractionDigits: 3 });

/** A number with the locale's digit grouping (as toLocaleString writes it). */
export function groupDigits(n: number): string {
  return localeNumber.format(n);
}

/** A number with the locale's digit grouping; any other value as its text. */
export function numberText(value: unknown): string {
  return typeof value === "number" ? groupDigits(value) : valueText(value);
}

/** A long text cut to `limit` characters, or null when it fits whole. */
export function cutText(text: string, limit: number): string | null {
  return text.length > limit ? text.slice(0, limit) : null;
}

/** Keeps the rows in which some non-null value's lower-cased text contains the filter. */
export function filterRows(rows: readonly Row[], columns: readonly string[], filter: string): Row[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return [...rows];
  return rows.filter((row) =>
    columns.some((column) => !isNull(row[column]) && valueText(row[column]).toLowerCase().includes(needle)),
  );
}

/** A value as copied into tab-separated text: NULL for null and absent values, else its text. */
export const copiedText = (value: unknown): string => (isNull(value) ? "NULL" : valueText(value));

/**
 * One tab-separated field: quoted, with its quotes doubled, when it holds a tab or a line
 * break (or starts with a quote, which a spreadsheet would read as quoting), so that a value
 * cannot spill into the next cell or line where it is pasted. Any other text is left as it is.
 */
export function tsvField(text: string): string {
  return /[\t\r\n]|^"/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/**
 * The page as tab-separated text: a header of column names, then one line per row, rows
 * joined by line feeds; null and absent values read NULL, others their text.
 */
export function rowsToTsv(columns: readonly string[], rows: readonly Row[]): string {
  const lines = [columns.map(tsvField).join("\t")];
  for (const row of rows) {
    lines.push(columns.map((column) => tsvField(copiedText(row[column]))).join("\t"));
  }
  return lines.join("\n");
}

/** One CSV field: quoted, with its quotes doubled, when it holds a comma, quote or line break. */
export function csvField(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/**
 * The page as CSV text (RFC 4180): a header row, then one record per row, each line ended
 * by CR LF; null and absent values are empty fields.
 */
export function rowsToCsv(columns: readonly string[], rows: readonly Row[]): string {
  const record = (fields: string[]) => fields.map(csvField).join(",") + "\r\n";
  let csv = record([...columns]);
  for (const row of rows) {
    csv += record(columns.map((column) => valueText(row[column])));
  }
  return csv;
}

/** A file name for a table's export: the name with path separators and controls replaced. */
export function csvFileName(tableName: string): string {
  const safe = tableName.replace(/[/\\:*?"<>|\x00-\x1f]/g, "_").replace(/^\.+/, "_");
  return `${safe || "table"}.csv`;
}
