import { describe, expect, it } from "vitest";
import { chartPoints, histogramValues, parseDate, thinLine, type ChartPoint } from "./data";
import { tableOfRows, type Aggregate, type ChartPlan } from "./plan";

// Two regions over two months, with an empty revenue and an empty month among them.
const sales = tableOfRows(
  [
    { month: "2024-02-01", region: "North", revenue: 1500, units: 3 },
    { month: "2024-01-01", region: "North", revenue: 1200, units: 2 },
    { month: "2024-01-01", region: "South", revenue: 800, units: 5 },
    { month: "2024-02-01", region: "South", revenue: null, units: 1 },
    { month: "2024-02-01", region: "South", revenue: 100, units: 4 },
    { month: null, region: "West", revenue: 50, units: 1 },
  ],
  ["month", "region", "revenue", "units"],
);

const plan = (patch: Partial<ChartPlan>): ChartPlan => ({ type: "bar", x: "region", y: ["revenue"], series: null, aggregate: "none", title: "", ...patch });
const pairs = (points: readonly ChartPoint[]) => points.map((point) => [point.x instanceof Date ? point.x.toISOString().slice(0, 10) : point.x, point.series, point.y]);

describe("chartPoints", () => {
  it.each<[Aggregate, Array<[string, number]>]>([
    ["sum", [["North", 2700], ["South", 900], ["West", 50]]],
    ["count", [["North", 2], ["South", 2], ["West", 1]]],
    ["average", [["North", 1350], ["South", 450], ["West", 50]]],
    ["min", [["North", 1200], ["South", 100], ["West", 50]]],
    ["max", [["North", 1500], ["South", 800], ["West", 50]]],
  ])("%s per category, empty values left out, categories in the order first seen", (aggregate, expected) => {
    const { points } = chartPoints(sales, plan({ aggregate }));
    expect(points.map((point) => [point.x, point.y])).toEqual(expected);
  });

  it("counts rows when counting names no column", () => {
    const { points, series } = chartPoints(sales, plan({ y: [], aggregate: "count" }));
    expect(points.map((point) => [point.x, point.y])).toEqual([["North", 2], ["South", 3], ["West", 1]]);
    expect(series).toEqual([""]);
  });

  it("keeps every row without an aggregate, dates sorted, and says how many rows it left out", () => {
    const result = chartPoints(sales, plan({ type: "line", x: "month", series: "region" }));
    expect(pairs(result.points)).toEqual([
      ["2024-01-01", "North", 1200],
      ["2024-01-01", "South", 800],
      ["2024-02-01", "North", 1500],
      ["2024-02-01", "South", 100],
    ]);
    expect(result.series).toEqual(["North", "South"]);
    expect(result.skipped).toBe(2);
  });

  it("groups by x and series, and makes one series per y column when there are several", () => {
    const bySeries = chartPoints(sales, plan({ x: "month", series: "region", aggregate: "sum" }));
    expect(pairs(bySeries.points)).toEqual([
      ["2024-01-01", "North", 1200],
      ["2024-01-01", "South", 800],
      ["2024-02-01", "North", 1500],
      ["2024-02-01", "South", 100],
    ]);
    const byColumn = chartPoints(sales, plan({ y: ["revenue", "units"], aggregate: "sum" }));
    expect(byColumn.series).toEqual(["revenue", "units"]);
    expect(pairs(byColumn.points)).toEqual([
      ["North", "revenue", 2700],
      ["North", "units", 5],
      ["South", "revenue", 900],
      ["South", "units", 10],
      ["West", "revenue", 50],
      ["West", "units", 1],
    ]);
  });

  it("bins a histogram's numbers and nothing else", () => {
    const values = histogramValues(sales, plan({ type: "histogram", x: "revenue", y: [] }));
    expect(values.points.map((point) => point.x)).toEqual([1500, 1200, 800, 100, 50]);
    expect(values.skipped).toBe(1);
  });
});

describe("parseDate", () => {
  it.each([
    ["2024-03-01", "2024-03-01T00:00:00.000Z"],
    ["2024-03-01 10:20:30", "2024-03-01T10:20:30.000Z"],
    ["2024-03-01T10:20:30.5", "2024-03-01T10:20:30.500Z"],
    ["2024-03-01 10:20:30+02", "2024-03-01T08:20:30.000Z"],
    ["2024-03-01T10:20:30-0130", "2024-03-01T11:50:30.000Z"],
    ["2024-03-01T10:20:30Z", "2024-03-01T10:20:30.000Z"],
  ])("%s", (text, iso) => {
    expect(parseDate(text)?.toISOString()).toBe(iso);
  });

  it("gives null for a text that is no date", () => {
    expect(parseDate("2024-13-45 soon")).toBeNull();
  });
});

describe("thinLine", () => {
  const line = (count: number, series = ""): ChartPoint[] =>
    Array.from({ length: count }, (_, index) => ({ x: index, y: Math.sin(index / 50) * 100 + (index === 777 ? 1000 : 0), series }));

  it("leaves a short line as it is", () => {
    const points = line(300);
    expect(thinLine(points, 100)).toEqual(points);
  });

  it("keeps each bucket's ends and extremes, in order, per series", () => {
    const points = [...line(10_000, "a"), ...line(10_000, "b")];
    const thinned = thinLine(points, 100);
    expect(thinned.length).toBeLessThanOrEqual(800);
    for (const name of ["a", "b"]) {
      const kept = thinned.filter((point) => point.series === name);
      expect(kept[0].x).toBe(0);
      expect(kept[kept.length - 1].x).toBe(9_999);
      expect(kept.map((point) => point.x)).toEqual([...kept.map((point) => point.x as number)].sort((p, q) => p - q));
      // The one spike survives.
      expect(kept.some((point) => point.x === 777)).toBe(true);
    }
  });
});
