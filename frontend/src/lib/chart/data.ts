// The points a chart draws from its rows: each row's x with each y column's value, or the
// rows combined per x (and series) by the plan's aggregate. Kept apart from the drawing so
// it can be tested without a browser.
import { isNull, valueText, type Row } from "@/lib/cells";
import type { Aggregate, ChartColumn, ChartPlan, ChartTable } from "./plan";

export type XValue = number | Date | string;

/** One point: its x, its value and the series it belongs to ("" for a chart of one series). */
export interface ChartPoint {
  x: XValue;
  y: number;
  series: string;
}

export interface ChartPoints {
  points: ChartPoint[];
  /** The series in the order they first appear. */
  series: string[];
  /** Rows left out because their x or value was empty or unreadable. */
  skipped: number;
}

/**
 * A date or date-time text as a Date. A time without a zone is read as UTC, as the axes
 * show it: the chart draws the values as the database wrote them, not shifted to this
 * machine's zone.
 */
export function parseDate(text: string): Date | null {
  let iso = text.trim().replace(" ", "T");
  if (/T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(iso)) iso += "Z";
  // A zone written as +hh or +hhmm is not one that Date reads.
  iso = iso.replace(/([+-]\d{2})(\d{2})?$/, (whole, hours: string, minutes?: string) =>
    /T/.test(iso) ? `${hours}:${minutes ?? "00"}` : whole,
  );
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** A cell as the column's kind reads it; null for an empty or unreadable one. */
export function readValue(value: unknown, column: ChartColumn): XValue | null {
  if (isNull(value)) return null;
  if (column.kind === "number") return typeof value === "number" && Number.isFinite(value) ? value : null;
  if (column.kind === "date") return parseDate(valueText(value));
  return valueText(value);
}

function numberOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

const REDUCERS: Record<Exclude<Aggregate, "none">, (values: number[]) => number> = {
  sum: (values) => values.reduce((total, value) => total + value, 0),
  count: (values) => values.length,
  average: (values) => values.reduce((total, value) => total + value, 0) / values.length,
  min: (values) => values.reduce((low, value) => (value < low ? value : low), Infinity),
  max: (values) => values.reduce((high, value) => (value > high ? value : high), -Infinity),
};

/** The key two x values share when they are the same point on the axis. */
function xKey(x: XValue): string {
  return x instanceof Date ? `d${x.getTime()}` : typeof x === "number" ? `n${x}` : `t${x}`;
}

/**
 * The points of a chart. Without an aggregate each row gives one point per y column; with
 * one, the rows with the same x and series give one point. Counting needs no y column
 * (it counts rows); with one it counts the rows where that column has a value. Several y
 * columns become series named by their columns; with one, the series column (if any) names
 * them. Dates and numbers along x come sorted, texts in the order they first appear.
 */
export function chartPoints(table: ChartTable, plan: ChartPlan): ChartPoints {
  const byKey = new Map(table.columns.map((column) => [column.key, column]));
  const xColumn = byKey.get(plan.x);
  if (!xColumn) return { points: [], series: [], skipped: table.rows.length };
  const seriesColumn = plan.series === null ? undefined : byKey.get(plan.series);
  const yColumns = plan.y.map((key) => byKey.get(key)).filter((column): column is ChartColumn => column !== undefined);
  const counting = plan.aggregate === "count" && yColumns.length === 0;
  const measures: Array<ChartColumn | null> = counting ? [null] : yColumns;
  const named = measures.length > 1;
  const seriesOf = (row: Row, measure: ChartColumn | null) =>
    named ? measure!.name : seriesColumn ? (isNull(row[seriesColumn.key]) ? "(empty)" : valueText(row[seriesColumn.key])) : "";

  const series: string[] = [];
  const seenSeries = new Set<string>();
  const noteSeries = (name: string) => {
    if (!seenSeries.has(name)) {
      seenSeries.add(name);
      series.push(name);
    }
  };
  let skipped = 0;
  const points: ChartPoint[] = [];
  // Grouped points by x and series, in the order first seen.
  const groups = new Map<string, { x: XValue; series: string; values: number[] }>();

  for (const row of table.rows) {
    const x = readValue(row[xColumn.key], xColumn);
    if (x === null) {
      skipped++;
      continue;
    }
    let used = false;
    for (const measure of measures) {
      const value = measure === null ? 1 : numberOf(row[measure.key]);
      const name = seriesOf(row, measure);
      if (plan.aggregate === "none") {
        if (value === null) continue;
        points.push({ x, y: value, series: name });
      } else {
        const key = `${xKey(x)}\u0000${name}`;
        let group = groups.get(key);
        if (!group) {
          group = { x, series: name, values: [] };
          groups.set(key, group);
        }
        if (value === null) continue;
        group.values.push(value);
      }
      noteSeries(name);
      used = true;
    }
    if (!used) skipped++;
  }
  if (plan.aggregate !== "none") {
    const reduce = REDUCERS[plan.aggregate];
    for (const group of groups.values()) {
      // A group whose values were all empty has no sum or average; it counts as none.
      if (group.values.length === 0 && plan.aggregate !== "count") continue;
      points.push({ x: group.x, y: reduce(group.values), series: group.series });
    }
  }
  if (xColumn.kind !== "text") points.sort((a, b) => Number(a.x) - Number(b.x));
  return { points, series, skipped };
}

/** The numbers a histogram bins: the x column's values that are numbers, with their series. */
export function histogramValues(table: ChartTable, plan: ChartPlan): ChartPoints {
  const xColumn = table.columns.find((column) => column.key === plan.x);
  const seriesColumn = plan.series === null ? undefined : table.columns.find((column) => column.key === plan.series);
  const points: ChartPoint[] = [];
  const series = new Set<string>();
  let skipped = 0;
  for (const row of table.rows) {
    const value = xColumn ? numberOf(row[xColumn.key]) : null;
    if (value === null) {
      skipped++;
      continue;
    }
    const name = seriesColumn ? (isNull(row[seriesColumn.key]) ? "(empty)" : valueText(row[seriesColumn.key])) : "";
    series.add(name);
    points.push({ x: value, y: value, series: name });
  }
  return { points, series: [...series], skipped };
}

/**
 * A line of many points cut to about `buckets` × 4: each bucket of consecutive points keeps
 * its first, last, lowest and highest, so peaks and the line's shape stay where they were.
 * Points are thinned per series; a line of fewer points is returned as it is.
 */
export function thinLine(points: readonly ChartPoint[], buckets: number): ChartPoint[] {
  const bySeries = new Map<string, ChartPoint[]>();
  for (const point of points) {
    let line = bySeries.get(point.series);
    if (!line) bySeries.set(point.series, (line = []));
    line.push(point);
  }
  const out: ChartPoint[] = [];
  for (const line of bySeries.values()) {
    if (line.length <= buckets * 4) {
      out.push(...line);
      continue;
    }
    const size = line.length / buckets;
    for (let bucket = 0; bucket < buckets; bucket++) {
      const start = Math.floor(bucket * size);
      const end = Math.min(line.length, Math.floor((bucket + 1) * size));
      if (end <= start) continue;
      let low = start;
      let high = start;
      for (let index = start + 1; index < end; index++) {
        if (line[index].y < line[low].y) low = index;
        if (line[index].y > line[high].y) high = index;
      }
      const kept = [...new Set([start, low, high, end - 1])].sort((a, b) => a - b);
      for (const index of kept) out.push(line[index]);
    }
  }
  return out;
}
