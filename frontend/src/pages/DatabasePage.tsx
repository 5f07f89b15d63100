import { ArrowLeft, Settings as SettingsIcon } from "lucide-react";
import type { Connection } from "@/lib/bridge";
import { getEnvLabel } from "@/lib/envLabels";
import { DbTypeTile, getDbTypeDisplay } from "@/components/connections/dbTypes";
import { EnvPill } from "@/components/connections/EnvPill";
import { ThemeToggle } from "@/components/ThemeToggle";

export interface DatabasePageProps {
  connection: Connection;
  /** The open database session on the connection. */
  sessionId: string;
  onBack: () => void;
  onOpenSettings: () => void;
}

/**
 * The screen of one open connection. For now it names the connection and its open session;
 * the tables and the chats come here.
 */
export function DatabasePage({ connection, sessionId, onBack, onOpenSettings }: DatabasePageProps) {
  const engine = getDbTypeDisplay(connection.type);
  const envLabel = getEnvLabel(connection.metadata);
  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <header className="app-region-drag flex h-11 shrink-0 items-center gap-2 border-b border-[#e4e4ec] bg-white px-3 text-[#111118]">
        <button
          type="button"
          title="Back to connections"
          onClick={onBack}
          className="flex items-center gap-1 rounded-md px-2 py-1 text-[13px] text-[#6b6b7a] hover:bg-[#f5f5f9] hover:text-[#111118]"
        >
          <ArrowLeft className="size-3.5" />
          Connections
        </button>
        <div className="flex-1" />
        <button
          type="button"
          aria-label="Settings"
          title="Settings"
          onClick={onOpenSettings}
          className="flex size-7 items-center justify-center rounded-md text-[#6b6b7a] hover:bg-[#f5f5f9] hover:text-[#111118]"
        >
          <SettingsIcon className="size-4" />
        </button>
        <ThemeToggle />
      </header>
      <main className="flex min-h-0 flex-1 items-center justify-center p-8">
        <div className="animate-fade-up w-full max-w-md rounded-2xl border border-border bg-card p-6 text-card-foreground shadow-sm">
          <div className="flex items-center gap-3">
            <DbTypeTile type={connection.type} size={40} />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2">
                <span className="truncate text-[15px] font-semibold">{connection.name}</span>
                {envLabel && <EnvPill label={envLabel} />}
              </div>
              <div className="text-xs text-muted-foreground">{engine.label} · Connected</div>
            </div>
          </div>
          <div className="mt-5 text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Session</div>
          <div className="mt-1 font-mono text-xs break-all" data-testid="session-id">
            {sessionId}
          </div>
        </div>
      </main>
      <footer className="flex h-6 shrink-0 items-center bg-primary px-3 text-[10px] text-white">
        {engine.label} · {connection.name}
      </footer>
    </div>
  );
}
