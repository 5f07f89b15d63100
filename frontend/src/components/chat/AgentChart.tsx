import { useMemo, useState } from "react";
import { BarChart3 } from "lucide-react";
import { checkChartPlan } from "@/lib/chart/plan";
import type { ToolPart } from "@/lib/chat/messages";
import { formatToolName } from "@/lib/chat/toolResults";
import { ChartView } from "@/components/chart/ChartView";
import { Switch } from "@/components/ui/switch";
import { useChatResults } from "./ChatResults";
import { ToolErrorPill } from "./ToolErrorPill";
import { ToolResultTable } from "./ToolResultTable";

/**
 * A chart the agent drew with draw_chart, from all rows of the run_query result it names.
 * The plan is the model's: it is checked again here (a saved chat's plan is read back from
 * storage), and its title and names are only ever text.
 */
export function AgentChart({ part }: { part: ToolPart }) {
  const resultOf = useChatResults();
  const checked = useMemo(() => checkChartPlan(part.input, resultOf), [part.input, resultOf]);
  const [showData, setShowData] = useState(false);
  if ("error" in checked) return <ToolErrorPill name={formatToolName("draw_chart")} text={checked.error} />;
  const { plan, table } = checked;
  return (
    <div className="flex w-full max-w-[85%] flex-col gap-2 rounded-2xl rounded-tl-md border border-line bg-surface p-3 shadow-sm dark:bg-card" data-testid="agent-chart">
      <div className="flex items-center gap-2 text-[11px] text-ink-soft">
        <BarChart3 className="size-3.5 text-primary" aria-hidden="true" />
        {/* The chart draws its own title; the data under it keeps the title in view. */}
        <span className="min-w-0 flex-1 truncate" title={plan.title}>
          {showData ? plan.title : ""}
        </span>
        <label className="flex items-center gap-1.5">
          Show data
          <Switch aria-label="Show data" checked={showData} onCheckedChange={setShowData} />
        </label>
      </div>
      {showData ? (
        <ToolResultTable rows={table.rows} columnOrder={table.columns.map((column) => column.key)} exportName={plan.title || "chart-data"} chartToggle={false} />
      ) : (
        <ChartView table={table} plan={plan} editable={false} exportName={plan.title || "chart"} height={280} />
      )}
    </div>
  );
}
