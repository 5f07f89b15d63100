import { Lock } from "lucide-react";
import { dbTypeLabel } from "./status";

/** The accent strip along the window's foot: engine, connection name, and read-only when it is. */
export function StatusBar({ type, name, readOnly = false }: { type: string; name: string; readOnly?: boolean }) {
  return (
    <footer
      data-testid="status-bar"
      className="flex h-6 shrink-0 items-center gap-1.5 bg-primary px-3 text-[10px] text-white"
    >
      <span>{dbTypeLabel(type)}</span>
      <span aria-hidden="true">·</span>
      <span className="truncate">{name}</span>
      {readOnly && (
        <span
          data-testid="read-only-pill"
          title="The agent and the query editor may only read through this connection"
          className="ml-1 inline-flex shrink-0 items-center gap-1 rounded-full bg-white/20 px-1.5 py-px text-[9px] leading-tight font-semibold"
        >
          <Lock className="size-2.5" aria-hidden="true" />
          Read-only
        </span>
      )}
    </footer>
  );
}
