import { BarChart3 } from "lucide-react";
import { cn } from "@/lib/utils";

/** The "Chart" button beside a result grid: pressed, the result is shown as a chart. */
export function ChartToggle({ on, onToggle, className }: { on: boolean; onToggle: () => void; className?: string }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onToggle}
      className={cn(
        "flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-surface-muted hover:text-ink",
        on && "bg-brand-tint text-ink",
        className,
      )}
    >
      <BarChart3 className="size-3.5" aria-hidden="true" />
      Chart
    </button>
  );
}
