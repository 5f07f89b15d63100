import { Lock } from "lucide-react";
import { cn } from "@/lib/utils";

/** Marks a read-only connection wherever the connection is named: card, preview, status bar.
 * Fixed colours, like the environment pills: a pill brings its own background, so it reads
 * the same on light and dark panes. */
export function ReadOnlyPill({ className }: { className?: string }) {
  return (
    <span
      data-testid="read-only-pill"
      title="The agent and the query editor may only read through this connection"
      className={cn(
        "inline-flex shrink-0 items-center gap-1 rounded-full bg-[#ede9fe] px-1.5 py-px text-[9px] leading-tight font-semibold text-[#6d28d9]",
        className,
      )}
    >
      <Lock className="size-2.5" aria-hidden="true" />
      Read-only
    </span>
  );
}
