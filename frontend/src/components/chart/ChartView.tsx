import { useMemo, useState } from "react";
import { BarChart3, Download, Loader2 } from "lucide-react";
import { downloadBlob, downloadText } from "@/lib/files";
import { useChartDrawing } from "@/hooks/useChartDrawing";
import { csvFileName } from "@/lib/cells";
import { AGGREGATES, CHART_TYPE_LABELS, CHART_TYPES, suggestChart, type Aggregate, type ChartPlan, type ChartTable, type ChartType } from "@/lib/chart/plan";
import { cn } from "@/lib/utils";

export interface ChartViewProps {
  table: ChartTable;
  /** The plan to draw; without one the view suggests a chart from the columns. */
  plan?: ChartPlan;
  /** The user may change type, axes, series and aggregation (off for the agent's charts). */
  editable?: boolean;
  /** The saved files' name, before ".png" or ".svg". */
  exportName: string;
  /** The chart's height; without one it fills the height the view is given. */
  height?: number;
}

const AGGREGATE_LABELS: Record<Aggregate, string> = {
  none: "None",
  sum: "Sum",
  count: "Count",
  average: "Average",
  min: "Min",
  max: "Max",
};

/** The plan the view opens with: the suggestion, or a count of rows per value of the first column. */
export function initialPlan(table: ChartTable): ChartPlan | null {
  const suggested = suggestChart(table.columns);
  if (suggested) return suggested;
  const first = table.columns[0];
  return first ? { type: "bar", x: first.key, y: [], series: null, aggregate: "count", title: "" } : null;
}

/** Why a plan the user put together cannot be drawn, or null. */
export function planProblem(plan: ChartPlan, table: ChartTable): string | null {
  if (plan.type === "histogram" && table.columns.find((column) => column.key === plan.x)?.kind !== "number") {
    return "Choose a number column for X: a histogram counts numbers";
  }
  if (plan.type !== "histogram" && plan.y.length === 0 && plan.aggregate !== "count") {
    return "Choose a number column for Y, or count the rows";
  }
  return null;
}

/** A chart of a result, with its controls (when editable) and the Save buttons. */
export function ChartView({ table, plan: given, editable = true, exportName, height }: ChartViewProps) {
  const [chosen, setChosen] = useState<ChartPlan | null>(() => given ?? initialPlan(table));
  const plan = editable ? chosen : (given ?? chosen);
  const problem = plan ? planProblem(plan, table) : "There are no columns to chart";
  const drawable = problem === null ? plan : null;
  const drawing = useChartDrawing(table, drawable);
  const [saveError, setSaveError] = useState<string | null>(null);
  const numbers = useMemo(() => table.columns.filter((column) => column.kind === "number"), [table.columns]);
  const texts = useMemo(() => table.columns.filter((column) => column.kind !== "number"), [table.columns]);

  const change = (patch: Partial<ChartPlan>) => setChosen((current) => (current ? { ...current, ...patch } : current));
  // A histogram bins numbers: switching to one moves x to a number column when it is not on one.
  const changeType = (type: ChartType) => {
    const onNumber = numbers.some((column) => column.key === plan?.x);
    change(type === "histogram" && !onNumber && numbers.length > 0 ? { type, x: numbers[0].key } : { type });
  };
  const fileName = (extension: string) => csvFileName(exportName).replace(/\.csv$/, `.${extension}`);
  const save = async (kind: "png" | "svg") => {
    setSaveError(null);
    try {
      if (kind === "png") {
        const blob = await drawing.savePng();
        if (blob) downloadBlob(fileName("png"), blob);
      } else {
        const text = await drawing.saveSvg();
        if (text !== null) downloadText(fileName("svg"), text, "image/svg+xml");
      }
    } catch (failure) {
      setSaveError(`The chart could not be saved: ${failure instanceof Error ? failure.message : String(failure)}`);
    }
  };

  return (
    <div className={cn("flex min-w-0 flex-col gap-2", height === undefined && "h-full min-h-0")} data-testid="chart-view">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1.5 text-[11px] text-ink-soft">
        {editable && plan && (
          <>
            <Choice label="Type" value={plan.type} onChange={(type) => changeType(type as ChartType)}>
              {CHART_TYPES.map((type) => (
                <option key={type} value={type}>
                  {CHART_TYPE_LABELS[type]}
                </option>
              ))}
            </Choice>
            <Choice label="X" value={plan.x} onChange={(x) => change({ x })}>
              {table.columns.map((column) => (
                <option key={column.key} value={column.key}>
                  {column.name}
                </option>
              ))}
            </Choice>
            {plan.type !== "histogram" && (
              <div role="group" aria-label="Y" className="flex flex-wrap items-center gap-1">
                <span>Y</span>
                {numbers.length === 0 && <span className="text-ink-faint">no number columns</span>}
                {numbers.map((column) => {
                  const on = plan.y.includes(column.key);
                  return (
                    <button
                      key={column.key}
                      type="button"
                      aria-pressed={on}
                      onClick={() => change({ y: on ? plan.y.filter((key) => key !== column.key) : [...plan.y, column.key] })}
                      className={cn(
                        "max-w-40 truncate rounded-full border px-2 py-0.5",
                        on ? "border-primary/50 bg-brand-tint text-ink" : "border-line bg-surface hover:text-ink",
                      )}
                    >
                      {column.name}
                    </button>
                  );
                })}
              </div>
            )}
            <Choice label="Series" value={plan.series ?? ""} onChange={(series) => change({ series: series || null })}>
              <option value="">None</option>
              {texts.map((column) => (
                <option key={column.key} value={column.key}>
                  {column.name}
                </option>
              ))}
            </Choice>
            {plan.type !== "histogram" && (
              <Choice label="Aggregation" value={plan.aggregate} onChange={(aggregate) => change({ aggregate: aggregate as Aggregate })}>
                {AGGREGATES.map((aggregate) => (
                  <option key={aggregate} value={aggregate}>
                    {AGGREGATE_LABELS[aggregate]}
                  </option>
                ))}
              </Choice>
            )}
          </>
        )}
        <div className="ml-auto flex items-center gap-1">
          <SaveButton disabled={!drawing.drawn || !drawable} onClick={() => void save("png")}>
            Save as PNG
          </SaveButton>
          <SaveButton disabled={!drawing.drawn || !drawable} onClick={() => void save("svg")}>
            Save as SVG
          </SaveButton>
        </div>
      </div>
      <div
        className={cn("relative overflow-hidden rounded-md border border-line bg-surface", height === undefined && "min-h-40 flex-1")}
        style={height === undefined ? undefined : { height }}
      >
        <div ref={drawing.containerRef} data-testid="chart" className="h-full w-full" />
        {(problem || drawing.error) && (
          <div className="absolute inset-0 flex items-center justify-center gap-2 text-[12px] text-ink-faint">
            <BarChart3 className="size-4" />
            {drawing.error ?? problem}
          </div>
        )}
        {!problem && !drawing.error && !drawing.drawn && (
          <div className="absolute inset-0 flex items-center justify-center gap-2 text-[12px] text-ink-faint">
            <Loader2 className="size-4 animate-spin" />
            Drawing chart…
          </div>
        )}
      </div>
      {(drawing.note || saveError) && (
        <p data-testid="chart-note" className={cn("text-[11px]", saveError ? "text-destructive" : "text-ink-faint")}>
          {saveError ?? drawing.note}
        </p>
      )}
    </div>
  );
}

function Choice({ label, value, onChange, children }: { label: string; value: string; onChange: (value: string) => void; children: React.ReactNode }) {
  return (
    <label className="flex items-center gap-1">
      {label}
      <select
        aria-label={label}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className="h-6 max-w-44 rounded-md border border-line bg-surface px-1 text-[11px] text-ink outline-none focus:border-primary"
      >
        {children}
      </select>
    </label>
  );
}

function SaveButton({ disabled, onClick, children }: { disabled: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-ink-soft hover:bg-surface-muted hover:text-ink disabled:opacity-40"
    >
      <Download className="size-3" />
      {children}
    </button>
  );
}
