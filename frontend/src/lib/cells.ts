// How the page's grids read values: the type of a column, the text of a value, and the
// tab-separated and CSV forms of a page of rows. Shared by the table viewer and the chat's
// result tables.

export type ColumnType = "number" | "boolean" | "datetime" | "uuid" | "text";

export type Row = Record<string, unknown>;

const DATETIME_START = /^\d{4}-\d{2}-\d{2}/;
const UUID_START = /^[0-9a-f]{8}-[0-9a-f]{4}-/i;

const isNull = (value: unknown) => value === null || value === undefined;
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
 * The type of a column from the values it holds. Nulls are left out (none left: text);
 * all booleans, or all numbers, decide at once; otherwise every value's text must start
 * like a date, or like a UUID. JSON lists and objects always make the column text.
 */
export function inferType(values: readonly unknown[]): ColumnType {
  const present = values.filter((value) => !isNull(value));
  if (present.length === 0) return "text";
  if (present.every((value) => typeof value === "boolean")) return "boolean";
  if (present.every((value) => typeof value === "number")) return "number";
  if (present.some(isStructured)) return "text";
  const texts = present.map(valueText);
  if (texts.every((text) => DATETIME_START.test(text))) return "datetime";
  if (texts.every((text) => UUID_START.test(text))) return "uuid";
  return "text";
}

/** The type of each named column over the given rows. */
export function inferColumnTypes(columns: readonly string[], rows: readonly Row[]): Record<string, ColumnType> {
  const types: Record<string, ColumnType> = {};
  for (const column of columns) {
    types[column] = inferType(rows.map((row) => row[column]));
  }
  return types;
}

/** A boolean column's value counts as true for true, "true" and 1. */
export function isTruthyCell(value: unknown): boolean {
  return value === true || value === "true" || value === 1;
}

/** A datetime's date, and the 8 characters after its "T" (or first space), if any. */
export function splitDateTime(text: string): { date: string; time: string | null } {
  let at = text.indexOf("T");
  if (at < 0) at = text.indexOf(" ");
  if (at < 0) return { date: text, time: null };
  return { date: text.slice(0, at), time: text.slice(at + 1, at + 9) };
}

/** The first 8 characters of a UUID followed by an ellipsis. */
export function shortUuid(text: string): string {
  return `${text.slice(0, 8)}…`;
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

/**
 * The page as tab-separated text: a header of column names, then one line per row, rows
 * joined by line feeds; null and absent values read NULL, others their text unquoted.
 */
export function rowsToTsv(columns: readonly string[], rows: readonly Row[]): string {
  const lines = [columns.join("\t")];
  for (const row of rows) {
    lines.push(columns.map((column) => (isNull(row[column]) ? "NULL" : valueText(row[column]))).join("\t"));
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
