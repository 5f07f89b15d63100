import { ArrowRight, Layers, Loader2, Sparkles, Table, Zap } from "lucide-react";
import type { Connection } from "@/lib/bridge";
import { hostLine, summaryLine } from "@/lib/connections";
import { ENV_CONFIGS, getEnvLabel } from "@/lib/envLabels";
import { cn } from "@/lib/utils";
import { Button } from "@/components/ui/button";
import { CONNECTION_ACTIONS } from "./connectionActions";
import { DbTypeTile, getDbTypeDisplay } from "./dbTypes";
import { ReadOnlyPill } from "./ReadOnlyPill";

interface ConnectionPreviewProps {
  connection: Connection;
  connecting?: boolean;
  onConnect: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

const FEATURES = [
  { label: "AI chat", icon: Sparkles },
  { label: "Table browser", icon: Table },
  { label: "Query runner", icon: Zap },
  { label: "Schema explorer", icon: Layers },
];

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0 rounded-lg border border-line bg-surface-sunken px-3 py-2">
      <div className="text-[10px] font-medium tracking-wide text-ink-faint uppercase">{label}</div>
      <div className="mt-0.5 truncate text-[13px] font-medium text-ink">{value}</div>
    </div>
  );
}

/** The selected connection in full, with the button that connects to it. */
export function ConnectionPreview({ connection, connecting, onConnect, onEdit, onDelete }: ConnectionPreviewProps) {
  const engine = getDbTypeDisplay(connection.type);
  const envLabel = getEnvLabel(connection.metadata);
  const env = envLabel ? ENV_CONFIGS[envLabel] : undefined;

  return (
    <div className="animate-fade-up w-full max-w-md" data-testid="connection-preview">
      <div className="rounded-2xl border border-line bg-surface p-5 shadow-sm">
        <div className="flex items-start gap-3">
          <DbTypeTile type={connection.type} size={40} />
          <div className="min-w-0 flex-1">
            <div className="truncate text-[15px] font-semibold text-ink">{connection.name}</div>
            <div className="truncate font-mono text-xs text-ink-soft">
              {connection.username ? `${connection.username}@` : ""}
              {hostLine(connection)}
            </div>
            {connection.readOnly && <ReadOnlyPill className="mt-1" />}
          </div>
          {env ? (
            <span
              className="inline-flex shrink-0 items-center gap-1.5 rounded-full px-2 py-0.5 text-[11px] font-semibold"
              style={{ backgroundColor: env.bg, color: env.color }}
            >
              <span className="size-1.5 rounded-full" style={{ backgroundColor: env.color }} />
              {env.label}
            </span>
          ) : (
            <span className="inline-flex shrink-0 items-center gap-1.5 rounded-full bg-[#f0fdf4] px-2 py-0.5 text-[11px] font-semibold text-[#16a34a]">
              <span className="size-1.5 rounded-full bg-[#16a34a]" />
              Saved
            </span>
          )}
        </div>

        <div className="mt-4 grid grid-cols-3 gap-2">
          <Tile label="Engine" value={engine.label} />
          <Tile label="Database" value={connection.database ?? "—"} />
          <Tile label="SSL" value={connection.ssl ? "Enabled" : "Disabled"} />
        </div>

        <div className="mt-3 flex flex-wrap gap-1.5">
          {FEATURES.map(({ label, icon: Icon }) => (
            <span
              key={label}
              className="inline-flex items-center gap-1 rounded-full border border-line bg-surface-sunken px-2 py-0.5 text-[11px] text-ink-soft"
            >
              <Icon className="size-3 text-primary" />
              {label}
            </span>
          ))}
        </div>

        <div className="mt-5 flex items-center gap-2">
          <Button
            className="min-w-0 flex-1 bg-primary text-white hover:bg-[#4f4fc0]"
            onClick={onConnect}
            disabled={connecting}
          >
            <span className="truncate">Connect to {connection.name}</span>
            {connecting ? <Loader2 className="animate-spin" /> : <ArrowRight />}
          </Button>
          {CONNECTION_ACTIONS.map(({ action, label, icon: Icon, hover }) => (
            <Button
              key={action}
              variant="outline"
              size="icon"
              title={label}
              aria-label={label}
              onClick={action === "edit" ? onEdit : onDelete}
              className={cn(
                "border-line bg-surface text-ink-soft dark:border-line dark:bg-surface",
                hover,
              )}
            >
              <Icon />
            </Button>
          ))}
        </div>
      </div>
      <p className="mt-3 text-center text-[11px] text-muted-foreground" data-testid="connection-summary">
        {summaryLine(connection)}
      </p>
      {connection.sshEnabled && (
        <p className="mt-1 text-center text-[11px] text-muted-foreground" data-testid="connection-ssh">
          Through SSH: {connection.sshUser}@{connection.sshHost}:{connection.sshPort || 22}
        </p>
      )}
    </div>
  );
}
