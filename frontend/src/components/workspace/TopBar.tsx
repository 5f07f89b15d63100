import { ChevronDown, ChevronRight, Settings as SettingsIcon, Sparkles, SquareTerminal, Table2 } from "lucide-react";
import type { SessionStatus } from "@/hooks/useSession";
import type { EnvLabel } from "@/lib/envLabels";
import { getRuntime } from "@/lib/runtime";
import { EnvPill } from "@/components/connections/EnvPill";
import { ThemeToggle } from "@/components/ThemeToggle";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { STATUS_CONFIG, StatusDot, dbTypeLabel } from "./status";

export interface TopBarProps {
  activeLabel: string;
  activeKind: "chat" | "table" | "query";
  connectionName: string;
  connectionType: string;
  envLabel?: EnvLabel | null;
  status: SessionStatus;
  onBack: () => void;
  onDisconnect: () => void;
  onReconnect: () => void;
  onOpenSettings: () => void;
}

// The window buttons of macOS sit at the top left, inside the page's area.
const isMac = typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

/** Double-clicks on a control group never reach the bar (which would maximise the window). */
const keepDoubleClick = (event: React.MouseEvent) => event.stopPropagation();

export function TopBar(props: TopBarProps) {
  const { activeLabel, activeKind, connectionName, connectionType, envLabel, status } = props;
  const ActiveIcon = activeKind === "chat" ? Sparkles : activeKind === "query" ? SquareTerminal : Table2;
  const statusDisplay = STATUS_CONFIG[status];
  return (
    <header
      data-testid="top-bar"
      className="app-region-drag relative flex h-11 shrink-0 items-center border-b border-line bg-surface text-ink"
      onDoubleClick={() => getRuntime()?.toggleMaximise()}
    >
      <div
        className="app-region-no-drag flex min-w-0 items-center gap-1 text-[13px]"
        style={{ paddingLeft: isMac ? 82 : 12 }}
        onDoubleClick={keepDoubleClick}
      >
        <button
          type="button"
          title="Back to connections"
          onClick={props.onBack}
          className="rounded-md px-1.5 py-0.5 text-ink-soft hover:bg-surface-hover hover:text-ink"
        >
          {activeKind === "chat" ? "Sessions" : activeKind === "query" ? "Queries" : "Tables"}
        </button>
        <ChevronRight className="size-3.5 shrink-0 text-ink-faint" />
        <ActiveIcon className="size-3.5 shrink-0 text-primary" />
        <span data-testid="active-tab-label" className="max-w-[200px] truncate font-medium">
          {activeLabel}
        </span>
      </div>

      <div
        className="app-region-no-drag absolute left-1/2 flex -translate-x-1/2 items-center gap-1.5 rounded-full border border-line bg-surface-sunken px-2.5 py-0.5 text-[11px] text-ink-soft"
        onDoubleClick={keepDoubleClick}
      >
        <StatusDot status={status} />
        <span className="max-w-[140px] truncate font-mono text-ink">{connectionName}</span>
        <span aria-hidden="true">·</span>
        <span>{dbTypeLabel(connectionType)}</span>
        {envLabel && (
          <>
            <span aria-hidden="true">·</span>
            <EnvPill label={envLabel} />
          </>
        )}
      </div>

      <div className="app-region-no-drag ml-auto flex items-center gap-1 pr-3" onDoubleClick={keepDoubleClick}>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <button
              type="button"
              data-testid="status-menu"
              className="flex items-center gap-1.5 rounded-md px-2 py-1 text-[12px] text-ink-soft hover:bg-surface-hover hover:text-ink"
            >
              <StatusDot status={status} />
              {statusDisplay.label}
              <ChevronDown className="size-3" />
            </button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="w-40">
            <DropdownMenuItem disabled={status === "connecting"} onSelect={props.onReconnect}>
              Reconnect
            </DropdownMenuItem>
            <DropdownMenuSeparator />
            <DropdownMenuItem
              disabled={status === "disconnected"}
              onSelect={props.onDisconnect}
              className="text-[#dc2626] focus:text-[#dc2626]"
            >
              Disconnect
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        <span className="mx-1 h-4 w-px bg-line" />
        <button
          type="button"
          aria-label="Settings"
          title="Settings"
          onClick={props.onOpenSettings}
          className="flex size-7 items-center justify-center rounded-md text-ink-soft hover:bg-surface-hover hover:text-ink"
        >
          <SettingsIcon className="size-4" />
        </button>
        <ThemeToggle />
      </div>
    </header>
  );
}
