// What a chart shows: its type, the columns on its axes, the series and how rows are
// combined. The user picks these in the chart view; the agent names them in a draw_chart
// call, which is read here with the same checks and texts as the backend's
// (tests/chart_plan_cases.json), because a saved chat's plan is model output too.
import type { QueryResult } from "@/lib/bridge";
import { columnsOf, inferType, type ColumnType, type Row } from "@/lib/cells";
import { columnKey, gridRows } from "@/lib/query/results";

export const CHART_TYPES = ["bar", "horizontal-bar", "line", "area", "scatter", "pie", "donut", "histogram"] as const;
export type ChartType = (typeof CHART_TYPES)[number];
export const AGGREGATES = ["none", "sum", "count", "average", "min", "max"] as const;
export type Aggregate = (typeof AGGREGATES)[number];

export const CHART_TYPE_LABELS: Record<ChartType, string> = {
  bar: "Bar",
  "horizontal-bar": "Horizontal bar",
  line: "Line",
  area: "Area",
  scatter: "Scatter",
  pie: "Pie",
  donut: "Donut",
  histogram: "Histogram",
};

/** What a column holds, as a chart reads it. */
export type ColumnKind = "number" | "date" | "text";

/** A column a chart may use: `key` finds its values in a row, `name` is its label. */
export interface ChartColumn {
  key: string;
  name: string;
  kind: ColumnKind;
}

/** Rows and their columns, as a chart draws them. */
export interface ChartTable {
  columns: ChartColumn[];
  rows: Row[];
}

/** A chart over a table; x, y and series hold column keys. */
export interface ChartPlan {
  type: ChartType;
  x: string;
  y: string[];
  series: string | null;
  aggregate: Aggregate;
  title: string;
}

/** A chart the agent asked for: the plan and the run_query call whose rows it draws. */
export interface AgentChartPlan extends ChartPlan {
  resultOf: string;
}

/** Booleans, JSON, ids and the like are categories to a chart: only numbers and dates are more. */
export function kindOfType(type: ColumnType): ColumnKind {
  return type === "number" ? "number" : type === "datetime" ? "date" : "text";
}

export function columnKind(values: readonly unknown[], declared = ""): ColumnKind {
  return kindOfType(inferType(values, declared));
}

/** The chart columns of rows keyed by column name, in the query's order when given. */
export function tableOfRows(rows: readonly Row[], columnOrder?: readonly string[]): ChartTable {
  const columns = columnsOf(rows, columnOrder).map((name) => ({
    key: name,
    name,
    kind: columnKind(rows.map((row) => row[name])),
  }));
  return { columns, rows: rows as Row[] };
}

/** The chart columns of a query editor's result: keyed by position, as two may share a name. */
export function tableOfResult(result: QueryResult): ChartTable {
  const columns = result.columns.map((column, index) => ({
    key: columnKey(index),
    name: column.name,
    kind: columnKind(
      result.rows.map((cells) => cells[index]),
      column.type,
    ),
  }));
  return { columns, rows: gridRows(result) };
}

/**
 * The chart a table suggests: a date and a number make a line, a text and a number a bar,
 * two numbers a scatter, one number a histogram. Null when no column holds numbers.
 */
export function suggestChart(columns: readonly ChartColumn[]): ChartPlan | null {
  // Keys ("id", "customer_id") are numbers, but rarely the measure: they come last.
  const isKey = (column: ChartColumn) => /^id$|_id$/i.test(column.name);
  const all = columns.filter((column) => column.kind === "number");
  const numbers = [...all.filter((column) => !isKey(column)), ...all.filter(isKey)];
  const date = columns.find((column) => column.kind === "date");
  const text = columns.find((column) => column.kind === "text");
  const base = { series: null, aggregate: "none" as Aggregate, title: "" };
  if (numbers.length === 0) return null;
  if (date) return { ...base, type: "line", x: date.key, y: [numbers[0].key] };
  if (text) return { ...base, type: "bar", x: text.key, y: [numbers[0].key] };
  if (numbers.length >= 2) return { ...base, type: "scatter", x: numbers[0].key, y: [numbers[1].key] };
  return { ...base, type: "histogram", x: numbers[0].key, y: [] };
}

// ---- the agent's plans ------------------------------------------------------------------------

const KIND_WORDS: Record<ColumnKind, string> = { number: "numbers", date: "dates", text: "text" };
const TYPE_ERROR = `type must be one of ${joinWith(CHART_TYPES, " or ")}`;
const AGGREGATE_ERROR = `aggregate must be one of ${joinWith(AGGREGATES, " or ")}`;
const RESULT_OF_ERROR = "resultOf is required: the id of an earlier run_query call";

function joinWith(items: readonly string[], last: string): string {
  return items.length < 2 ? items.join("") : `${items.slice(0, -1).join(", ")}${last}${items[items.length - 1]}`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A key of the model's input: its exact spelling first, then in any letter case; null reads as missing. */
function field(input: Record<string, unknown>, name: string): unknown {
  if (input[name] !== undefined && input[name] !== null) return input[name];
  const lower = name.toLowerCase();
  const key = Object.keys(input).find((candidate) => candidate.toLowerCase() === lower);
  const value = key === undefined ? undefined : input[key];
  return value === null ? undefined : value;
}

class PlanError extends Error {}

function optionalText(input: Record<string, unknown>, name: string, error: string): string {
  const value = field(input, name);
  if (value === undefined) return "";
  if (typeof value !== "string") throw new PlanError(error);
  return value;
}

/** The rows and column order of a run_query result, as its tool output carries them. */
export interface QueryRows {
  rows: Row[];
  columnOrder?: string[];
}

/**
 * Reads a draw_chart input against the chat's run_query results (`resultOf` finds one by
 * its call id). The plan in full, or the error the backend told the model for the same input.
 */
export function checkChartPlan(
  input: unknown,
  resultOf: (toolCallId: string) => QueryRows | null,
): { plan: AgentChartPlan; table: ChartTable } | { error: string } {
  try {
    return readPlan(input, resultOf);
  } catch (failure) {
    if (failure instanceof PlanError) return { error: failure.message };
    throw failure;
  }
}

function readPlan(input: unknown, resultOf: (toolCallId: string) => QueryRows | null) {
  if (!isObject(input)) throw new PlanError("input must be a JSON object");
  const id = optionalText(input, "resultOf", RESULT_OF_ERROR);
  if (id === "") throw new PlanError(RESULT_OF_ERROR);
  const result = resultOf(id);
  if (!result) throw new PlanError(`no run_query result with id "${id}" in this chat`);
  const table = tableOfRows(result.rows, result.columnOrder);
  const byName = new Map(table.columns.map((column) => [column.name, column]));
  const known = (name: string) => {
    const column = byName.get(name);
    if (!column) {
      throw new PlanError(`column "${name}" is not in the result (its columns: ${table.columns.map((c) => c.name).join(", ")})`);
    }
    return column;
  };

  const type = optionalText(input, "type", TYPE_ERROR);
  if (!(CHART_TYPES as readonly string[]).includes(type)) {
    throw new PlanError(type === "" ? TYPE_ERROR : `unknown chart type "${type}": ${TYPE_ERROR}`);
  }
  let aggregate = optionalText(input, "aggregate", AGGREGATE_ERROR) || "none";
  if (!(AGGREGATES as readonly string[]).includes(aggregate)) {
    throw new PlanError(`unknown aggregate "${aggregate}": ${AGGREGATE_ERROR}`);
  }

  const x = optionalText(input, "x", "x is required: a column of the result");
  if (x === "") throw new PlanError("x is required: a column of the result");
  const xKind = known(x).kind;

  let y: string[] = [];
  const yField = field(input, "y");
  if (yField !== undefined) {
    const names = typeof yField === "string" ? [yField] : yField;
    if (!Array.isArray(names) || !names.every((name) => typeof name === "string")) {
      throw new PlanError("y must be a column name or a list of them");
    }
    for (const name of names as string[]) {
      if (name === "" || y.includes(name)) continue;
      const kind = known(name).kind;
      if (kind !== "number") throw new PlanError(`y column "${name}" holds ${KIND_WORDS[kind]}, not numbers`);
      y.push(name);
    }
  }

  const series = optionalText(input, "series", "series must be a column name");
  if (series !== "") known(series);
  const title = optionalText(input, "title", "title must be text");

  if (type === "histogram") {
    if (xKind !== "number") throw new PlanError(`a histogram needs a number column as x; "${x}" holds ${KIND_WORDS[xKind]}`);
    // A histogram counts the x values into bins: it draws no y and combines nothing.
    y = [];
    aggregate = "none";
  } else {
    if (y.length === 0 && aggregate !== "count") {
      throw new PlanError('y is required: one or more number columns (or aggregate "count")');
    }
    if (type === "scatter" && xKind === "text") {
      throw new PlanError(`a scatter chart needs a number or date column as x; "${x}" holds text`);
    }
    if ((type === "pie" || type === "donut") && (y.length > 1 || series !== "")) {
      throw new PlanError(`a ${type} chart shows one y column and no series`);
    }
    if (y.length > 1 && series !== "") {
      throw new PlanError("series splits one y column: give one y column or no series");
    }
  }

  const plan: AgentChartPlan = {
    resultOf: id,
    type: type as ChartType,
    x,
    y,
    series: series === "" ? null : series,
    aggregate: aggregate as Aggregate,
    title,
  };
  return { plan, table };
}
