// The chat's result table: columns, value types, sorting in the page, and the copies of its
// rows as tab-separated and comma-separated text.
import type { Row } from "./toolResults";

export type ColumnType = "number" | "boolean" | "datetime" | "uuid" | "text";

export const CELL_CUT = 40;
export const PAGE_SIZE = 50;

/** Every key of every row, in the order first seen. */
export function columnsOf(rows: readonly Row[]): string[] {
  const seen = new Set<string>();
  for (const row of rows) {
    for (const key of Object.keys(row)) {
      seen.add(key);
    }
  }
  return [...seen];
}

/** A value's text form, as the script's own conversion gives it. */
export function textForm(value: unknown): string {
  return String(value);
}

/** The type shown for a column, from the values it holds (nulls left out). */
export function inferType(values: readonly unknown[]): ColumnType {
  const present = values.filter((value) => value !== null && value !== undefined);
  if (present.length === 0) return "text";
  if (present.every((value) => typeof value === "boolean")) return "boolean";
  if (present.every((value) => typeof value === "number")) return "number";
  const texts = present.map(textForm);
  if (texts.every((text) => /^\d{4}-\d{2}-\d{2}/.test(text))) return "datetime";
  if (texts.every((text) => /^[0-9a-f]{8}-[0-9a-f]{4}-/i.test(text))) return "uuid";
  return "text";
}

export type SortDirection = "asc" | "desc";

/** The rows sorted by one column's raw values; equal values keep their order, nulls go last. */
export function sortRows(rows: readonly Row[], column: string, direction: SortDirection): Row[] {
  const sign = direction === "asc" ? 1 : -1;
  const isNull = (value: unknown) => value === null || value === undefined;
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => {
      const x = a.row[column];
      const y = b.row[column];
      if (isNull(x) || isNull(y)) {
        return isNull(x) === isNull(y) ? a.index - b.index : isNull(x) ? 1 : -1;
      }
      if ((x as never) < (y as never)) return -sign;
      if ((x as never) > (y as never)) return sign;
      return a.index - b.index;
    })
    .map((entry) => entry.row);
}

function tsvValue(value: unknown): string {
  return value === null || value === undefined ? "NULL" : textForm(value);
}

/** Column names, then each row, tab-separated; nulls are written NULL. */
export function rowsToTsv(rows: readonly Row[]): string {
  const columns = columnsOf(rows);
  return [columns.join("\t"), ...rows.map((row) => columns.map((column) => tsvValue(row[column])).join("\t"))].join("\n");
}

function csvField(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** Column names, then each row, as CSV (quoted where needed); nulls are empty fields. */
export function rowsToCsv(rows: readonly Row[]): string {
  const columns = columnsOf(rows);
  const value = (v: unknown) => (v === null || v === undefined ? "" : csvField(typeof v === "object" ? JSON.stringify(v) : textForm(v)));
  return [columns.map(csvField).join(","), ...rows.map((row) => columns.map((column) => value(row[column])).join(","))].join("\r\n") + "\r\n";
}

/** The page buttons shown: the first five pages at most. */
export function pageButtons(pageCount: number): number[] {
  return Array.from({ length: Math.min(5, pageCount) }, (_, index) => index);
}
