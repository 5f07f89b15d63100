import type { KeyboardEvent, MouseEvent } from "react";
import { ChevronRight, Layers } from "lucide-react";
import type { Connection } from "@/lib/bridge";
import { hostLine } from "@/lib/connections";
import { getEnvLabel } from "@/lib/envLabels";
import { cn } from "@/lib/utils";
import { CONNECTION_ACTIONS } from "./connectionActions";
import { DbTypeTile, getDbTypeDisplay } from "./dbTypes";
import { EnvPill } from "./EnvPill";
import { ReadOnlyPill } from "./ReadOnlyPill";

interface ConnectionCardProps {
  connection: Connection;
  selected: boolean;
  /** Position in the list, for the staggered fade-in of the first few cards. */
  index: number;
  onSelect: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

const STAGGER = ["stagger-1", "stagger-2", "stagger-3", "stagger-4", "stagger-5"];

/** One saved connection in the list. Edit and delete act without selecting the card. */
export function ConnectionCard({ connection, selected, index, onSelect, onEdit, onDelete }: ConnectionCardProps) {
  const engine = getDbTypeDisplay(connection.type);
  const envLabel = getEnvLabel(connection.metadata);

  // The card holds its own buttons, so it is a button by role rather than a <button>.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      onSelect();
    }
  };
  const act = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };

  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      aria-label={connection.name}
      data-testid="connection-card"
      onClick={onSelect}
      onKeyDown={onKeyDown}
      className={cn(
        "group animate-fade-up flex w-full cursor-pointer items-center gap-3 rounded-xl border p-3.5 text-left transition-colors outline-none focus-visible:ring-2 focus-visible:ring-primary/40",
        STAGGER[index],
        selected ? "border-primary bg-brand-tint-soft" : "border-transparent hover:bg-surface-sunken",
      )}
    >
      <DbTypeTile type={connection.type} size={32} />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className="truncate text-[13px] font-medium text-ink">{connection.name}</span>
          {envLabel && <EnvPill label={envLabel} />}
          {connection.readOnly && <ReadOnlyPill />}
        </div>
        <div className="mt-0.5 flex min-w-0 items-center gap-1 text-[11px] text-ink-faint">
          <span className="truncate font-mono">{hostLine(connection)}</span>
          <span aria-hidden="true">·</span>
          <span className="shrink-0">{engine.label}</span>
        </div>
        {connection.database && (
          <div className="mt-0.5 flex min-w-0 items-center gap-1 text-[10px] text-ink-faint">
            <Layers className="size-2.5 shrink-0" />
            <span className="truncate">{connection.database}</span>
          </div>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-0.5">
        {CONNECTION_ACTIONS.map(({ action, label, icon: Icon, hover }) => (
          <button
            key={action}
            type="button"
            title={label}
            aria-label={label}
            onClick={act(action === "edit" ? onEdit : onDelete)}
            className={cn("hidden rounded-md p-1 text-ink-faint group-hover:block", hover)}
          >
            <Icon className="size-3.5" />
          </button>
        ))}
        <ChevronRight className={cn("size-4", selected ? "text-primary" : "text-ink-ghost")} />
      </div>
    </div>
  );
}
