// A query's result as the result pane shows and hands it on: the status line, the rows keyed
// for the grid, and the copied and exported forms (TSV, CSV, JSON). Rows arrive as lists in
// column order, so every form works by position and two columns of one name stay two.
import type { QueryHistoryEntry, QueryResult } from "@/lib/bridge";
import { csvField, groupDigits, isNull, valueText, type Row } from "@/lib/cells";

/** "12 rows · 3 ms", "12 rows · 3 ms (first 10,000)", "4 rows affected · 9 ms". */
export function statusLine(result: QueryResult, rowLimit: number): string {
  const ms = `${groupDigits(Math.round(result.elapsedMs))} ms`;
  if (result.columns.length === 0) {
    return `${groupDigits(result.rowsAffected)} ${result.rowsAffected === 1 ? "row" : "rows"} affected · ${ms}`;
  }
  const rows = `${groupDigits(result.rowCount)} ${result.rowCount === 1 ? "row" : "rows"} · ${ms}`;
  return result.truncated ? `${rows} (first ${groupDigits(rowLimit)})` : rows;
}

/** The grid's key of the column at `index`: positions, since names may repeat. */
export const columnKey = (index: number) => String(index);

/** The rows as records keyed by column position, the form the grid draws. */
export function gridRows(result: QueryResult): Row[] {
  return result.rows.map((cells) => {
    const row: Row = {};
    for (let index = 0; index < result.columns.length; index++) row[columnKey(index)] = cells[index];
    return row;
  });
}

/** Header, then one line per row, tab-separated; NULL reads NULL. */
export function resultToTsv(result: QueryResult): string {
  const lines = [result.columns.map((column) => column.name).join("\t")];
  for (const cells of result.rows) {
    lines.push(result.columns.map((_, index) => (isNull(cells[index]) ? "NULL" : valueText(cells[index]))).join("\t"));
  }
  return lines.join("\n");
}

/** RFC 4180 CSV with a header row and CR LF line ends; NULL is an empty field. */
export function resultToCsv(result: QueryResult): string {
  const record = (fields: string[]) => fields.map(csvField).join(",") + "\r\n";
  const parts = [record(result.columns.map((column) => column.name))];
  for (const cells of result.rows) parts.push(record(result.columns.map((_, index) => valueText(cells[index]))));
  return parts.join("");
}

/**
 * The names the JSON export uses as keys: the columns' own, with a repeated name numbered
 * ("a", "a_2") so no value overwrites another.
 */
export function uniqueColumnNames(names: readonly string[]): string[] {
  const used = new Set<string>();
  return names.map((name) => {
    let key = name;
    for (let n = 2; used.has(key); n++) key = `${name}_${n}`;
    used.add(key);
    return key;
  });
}

/** A list of objects, one per row, keyed by column name; NULL stays null. */
export function resultToJson(result: QueryResult): string {
  const keys = uniqueColumnNames(result.columns.map((column) => column.name));
  const rows = result.rows.map((cells) => Object.fromEntries(keys.map((key, index) => [key, cells[index] ?? null])));
  return JSON.stringify(rows, null, 2);
}

/**
 * Where the engine points in the statement, as an offset into the statement's text, or null
 * when its message names no spot. PostgreSQL's message carries it as "LINE n: <text>"
 * followed by a line with a caret under the spot; a long line is cut around the spot and
 * marked with "...", so the column is found by looking for the shown text on that line.
 */
export function errorOffset(message: string, statement: string): number | null {
  const match = /LINE (\d+): (.*)\n( *)\^/.exec(message);
  if (!match) return null;
  const prefix = `LINE ${match[1]}: `.length;
  let shown = match[2];
  let caret = match[3].length - prefix;
  if (shown.startsWith("...")) {
    shown = shown.slice(3);
    caret -= 3;
  }
  if (shown.endsWith("...")) shown = shown.slice(0, -3);
  // Where each line of the statement starts, its break included in the line before.
  const starts = [0];
  for (const found of statement.matchAll(/\r\n|\r|\n/g)) starts.push(found.index + found[0].length);
  const line = Number(match[1]) - 1;
  if (line >= starts.length || caret < 0) return null;
  const text = statement.slice(starts[line], line + 1 < starts.length ? starts[line + 1] : undefined).replace(/[\r\n]+$/, "");
  const at = text.indexOf(shown);
  const column = (at < 0 ? 0 : at) + caret;
  return column <= text.length ? starts[line] + column : null;
}

/** The history entries whose statement or error holds the search text (any case). */
export function filterHistory(entries: readonly QueryHistoryEntry[], search: string): QueryHistoryEntry[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...entries];
  return entries.filter(
    (entry) => entry.sql.toLowerCase().includes(needle) || (entry.error ?? "").toLowerCase().includes(needle),
  );
}

/** A file name for an exported result: "query-1-result-2.csv". */
export function exportFileName(tabTitle: string, resultTitle: string, extension: "csv" | "json"): string {
  const slug = (text: string) =>
    text
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-|-$/g, "");
  return `${[slug(tabTitle), slug(resultTitle)].filter(Boolean).join("-") || "result"}.${extension}`;
}

/**
 * A plan as text. PostgreSQL gives one line per row; SQLite gives (id, parent, notused,
 * detail) rows, drawn as the tree they describe; any other shape (MariaDB/MySQL's table) is
 * drawn as aligned columns under a header.
 */
export function planText(result: QueryResult): string {
  const names = result.columns.map((column) => column.name.toLowerCase());
  if (names.length === 1) return result.rows.map((cells) => valueText(cells[0])).join("\n");
  if (names.join(",") === "id,parent,notused,detail") {
    const depth = new Map<unknown, number>([[0, -1]]);
    return result.rows
      .map((cells) => {
        const level = (depth.get(cells[1]) ?? -1) + 1;
        depth.set(cells[0], level);
        return `${"  ".repeat(level)}${level > 0 ? "└─ " : ""}${valueText(cells[3])}`;
      })
      .join("\n");
  }
  const table = [result.columns.map((column) => column.name), ...result.rows.map((cells) => cells.map((cell) => (isNull(cell) ? "NULL" : valueText(cell))))];
  const widths = result.columns.map((_, index) => Math.max(...table.map((line) => (line[index] ?? "").length)));
  return table.map((line) => line.map((cell, index) => cell.padEnd(widths[index])).join("  ").trimEnd()).join("\n");
}
