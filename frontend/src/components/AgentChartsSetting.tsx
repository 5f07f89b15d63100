import { useEffect, useState } from "react";
import { readAgentCharts, storeAgentCharts } from "@/lib/chat/agentCharts";
import { Label } from "@/components/ui/label";
import { Switch } from "@/components/ui/switch";

/** Whether the agent may answer with a chart of a query's result; read each time the settings open. */
export function AgentChartsSetting({ open }: { open: boolean }) {
  const [on, setOn] = useState(readAgentCharts);
  useEffect(() => {
    if (open) setOn(readAgentCharts());
  }, [open]);
  const change = (next: boolean) => {
    storeAgentCharts(next);
    setOn(next);
  };
  return (
    <section aria-label="Agent" className="grid gap-2">
      <div className="flex items-center justify-between gap-3">
        <Label htmlFor="agent-charts">Let the agent draw charts</Label>
        <Switch id="agent-charts" aria-describedby="agent-charts-hint" checked={on} onCheckedChange={change} />
      </div>
      <p id="agent-charts-hint" className="text-xs text-muted-foreground">
        The agent may show a query's result as a chart. The chart is drawn here from the rows already shown; no data is sent for it.
      </p>
    </section>
  );
}
