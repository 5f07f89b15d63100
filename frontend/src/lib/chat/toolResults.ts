// How a tool call's result is recognised, summarised and opened in the result pane.
import { toolNameOf, type ToolPart } from "./messages";

export const READ_TOOLS: readonly string[] = ["run_query", "list_tables", "get_schema"];
export const INLINE_PREVIEW_TOOLS: readonly string[] = ["run_query"];
export const PREVIEW_LIMIT = 5;

export type Row = Record<string, unknown>;

/** What the result pane shows: a title and the rows of its table, in its column order. */
export interface ExpandPayload {
  title: string;
  data: Row[];
  /** The query's column order, when the result carries it. */
  columns?: string[];
}

interface Common {
  success?: unknown;
  error?: unknown;
}
export type ToolResult =
  | ({ kind: "query"; rows: Row[]; columnOrder?: string[]; rowCount?: unknown; truncated?: unknown } & Common)
  | ({
      kind: "schema";
      tableName?: unknown;
      columns: Array<{ name?: unknown; type?: unknown; nullable?: unknown; defaultValue?: unknown; isPrimaryKey?: unknown }>;
    } & Common)
  | ({ kind: "tables"; tables: unknown[] } & Common)
  | ({ kind: "mutation"; rowCount: unknown } & Common);

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Splits at underscores and capitalises each word: "run_query" reads "Run Query". */
export function formatToolName(name: string): string {
  return name
    .split("_")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

/** The kind of a tool's output, tried in this order; null for output that is not an object. */
export function recognizeResult(output: unknown): ToolResult | null {
  if (!isObject(output)) {
    return null;
  }
  if (Array.isArray(output.rows)) {
    const columns = output.columns;
    const columnOrder = Array.isArray(columns) && columns.every((c) => typeof c === "string") ? (columns as string[]) : undefined;
    return { ...output, kind: "query", rows: output.rows as Row[], ...(columnOrder ? { columnOrder } : {}) };
  }
  if (Array.isArray(output.columns)) {
    return { ...output, kind: "schema", columns: output.columns as [] };
  }
  if (Array.isArray(output.tables)) {
    return { ...output, kind: "tables", tables: output.tables };
  }
  if ("rowCount" in output) {
    return { ...output, kind: "mutation", rowCount: output.rowCount };
  }
  return null;
}

/** "1 row", "2 rows": the count with the noun, plural unless exactly one. */
export function plural(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}

function countOf(value: unknown, fallback: number): number {
  return typeof value === "number" ? value : fallback;
}

/** The grey summary after a finished call's name; empty for results that have none. */
export function resultSummary(result: ToolResult | null): string {
  switch (result?.kind) {
    case "query":
      return plural(countOf(result.rowCount, result.rows.length), "row") + (result.truncated === true ? ", truncated" : "");
    case "schema":
      return `${String(result.tableName ?? "")} · ${plural(result.columns.length, "col")}`;
    case "tables":
      return plural(result.tables.length, "table");
    default:
      return "";
  }
}

/** The footer of a preview that leaves rows out: "+7 more rows", "+1 more row". */
export function moreRowsLabel(hidden: number): string {
  return `+${hidden} more row${hidden === 1 ? "" : "s"}`;
}

/** The result pane's content for a result, or null when the result has none. */
export function paneData(toolName: string, result: ToolResult | null): ExpandPayload | null {
  switch (result?.kind) {
    case "query":
      return { title: formatToolName(toolName), data: result.rows, ...(result.columnOrder ? { columns: result.columnOrder } : {}) };
    case "schema":
      return {
        title: `Schema: ${String(result.tableName ?? "")}`,
        data: result.columns.map((column) => ({
          column: column.name,
          type: column.type,
          nullable: column.nullable ? "YES" : "NO",
          default: column.defaultValue === null || column.defaultValue === undefined || column.defaultValue === "" ? "-" : column.defaultValue,
          primary: column.isPrimaryKey ? "PK" : "-",
        })),
      };
    case "tables":
      return { title: "Tables", data: result.tables.map((table) => ({ table_name: table })) };
    default:
      return null;
  }
}

/** How a tool row is drawn, derived from its part. */
export interface ToolRowView {
  toolName: string;
  displayName: string;
  loading: boolean;
  done: boolean;
  result: ToolResult | null;
  /** Set when the row is drawn as the error pill: the text after "— ". */
  errorText: string | null;
  /** The pane content when the row can open the result pane. */
  pane: ExpandPayload | null;
  /** The statement of a run_query call, when its input carries one. */
  sql: string | null;
  /** The statement of a run_query or run_mutation call, which the user may open in an editor. */
  statement: string | null;
}

export function toolRowView(part: ToolPart): ToolRowView {
  const toolName = toolNameOf(part);
  const loading = part.state === "input-streaming" || part.state === "input-available";
  const done = part.state === "output-available";
  const result = done ? recognizeResult(part.output) : null;
  let errorText: string | null = null;
  if (part.state === "error") {
    errorText = part.errorText || (result && typeof result.error === "string" ? result.error : "") || "error";
  } else if (result && result.success === false && typeof result.error === "string" && result.error !== "") {
    errorText = result.error;
  }
  const pane = done && READ_TOOLS.includes(toolName) ? paneData(toolName, result) : null;
  const input = part.input;
  const statement =
    (toolName === "run_query" || toolName === "run_mutation") && isObject(input) && typeof input.sql === "string" && input.sql !== ""
      ? input.sql
      : null;
  const sql = toolName === "run_query" ? statement : null;
  return { toolName, displayName: formatToolName(toolName), loading, done, result, errorText, pane, sql, statement };
}
