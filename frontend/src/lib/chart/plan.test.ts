import { describe, expect, it } from "vitest";
import table from "../../../../tests/chart_plan_cases.json";
import { checkChartPlan, suggestChart, tableOfRows, type ChartColumn, type QueryRows } from "./plan";

// The backend checks the agent's plans against the same table (src/agent/chart_plan_test.cpp).
interface Case {
  name: string;
  input: unknown;
  error?: string;
  plan?: unknown;
}

const results = table.results as unknown as Record<string, { rows?: unknown; columns?: unknown }>;
const resultOf = (id: string): QueryRows | null => {
  const result = results[id];
  return result && Array.isArray(result.rows) ? { rows: result.rows, columnOrder: result.columns as string[] } : null;
};

describe("checkChartPlan", () => {
  it.each((table.cases as Case[]).map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const checked = checkChartPlan(c.input, resultOf);
    if (c.error !== undefined) {
      expect(checked).toEqual({ error: c.error });
    } else {
      expect("plan" in checked && checked.plan).toEqual(c.plan);
    }
  });

  it("hands back the result's rows with the columns read from them", () => {
    const checked = checkChartPlan({ resultOf: "call_1", type: "bar", x: "region", y: "orders" }, resultOf);
    if (!("table" in checked)) throw new Error(checked.error);
    expect(checked.table.rows).toHaveLength(4);
    expect(checked.table.columns.map((column) => [column.name, column.kind])).toEqual([
      ["month", "date"],
      ["region", "text"],
      ["revenue", "number"],
      ["orders", "number"],
      ["note", "text"],
      ["flag", "text"],
    ]);
  });
});

const column = (key: string, kind: ChartColumn["kind"]): ChartColumn => ({ key, name: key, kind });

describe("suggestChart", () => {
  it.each([
    ["a date and a number: line", [column("day", "date"), column("label", "text"), column("total", "number")], { type: "line", x: "day", y: ["total"] }],
    ["a text and a number: bar", [column("city", "text"), column("n", "number"), column("m", "number")], { type: "bar", x: "city", y: ["n"] }],
    ["two numbers: scatter", [column("a", "number"), column("b", "number")], { type: "scatter", x: "a", y: ["b"] }],
    ["one number: histogram", [column("price", "number")], { type: "histogram", x: "price", y: [] }],
    ["keys last among the numbers", [column("id", "number"), column("day", "date"), column("customer_id", "number"), column("total", "number")], { type: "line", x: "day", y: ["total"] }],
  ] as const)("%s", (_name, columns, expected) => {
    expect(suggestChart(columns)).toEqual({ ...expected, series: null, aggregate: "none", title: "" });
  });

  it("suggests nothing without a number column", () => {
    expect(suggestChart([column("a", "text"), column("b", "date")])).toBeNull();
  });

  it("reads the kinds from the values: numbers, dates, and anything else as text", () => {
    const { columns } = tableOfRows(
      [
        { at: "2024-03-01T10:00:00Z", n: 1, id: "7f1c1f9e-0000-4000-8000-000000000000", on: true, empty: null },
        { at: "2024-03-02", n: 2.5, id: "7f1c1f9e-0000-4000-8000-000000000001", on: false, empty: null },
      ],
      ["n", "at"],
    );
    expect(columns.map((c) => [c.key, c.kind])).toEqual([
      ["n", "number"],
      ["at", "date"],
      ["id", "text"],
      ["on", "text"],
      ["empty", "text"],
    ]);
  });
});
