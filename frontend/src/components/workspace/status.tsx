import type { SessionStatus } from "@/hooks/useSession";

export interface StatusDisplay {
  color: string;
  label: string;
  pulse: boolean;
}

export const STATUS_CONFIG: Record<SessionStatus, StatusDisplay> = {
  connecting: { color: "#ca8a04", label: "Connecting...", pulse: true },
  connected: { color: "#16a34a", label: "Connected", pulse: false },
  error: { color: "#dc2626", label: "Connection error", pulse: false },
  disconnected: { color: "#9898a6", label: "Disconnected", pulse: false },
};

/** Engine names as the workspace's bars show them. */
export const DB_TYPE_LABELS: Record<string, string> = {
  postgres: "PostgreSQL",
  mysql: "MySQL",
  mongodb: "MongoDB",
  sqlite: "SQLite",
  mssql: "SQL Server",
};

export function dbTypeLabel(type: string): string {
  return Object.prototype.hasOwnProperty.call(DB_TYPE_LABELS, type) ? DB_TYPE_LABELS[type] : type;
}

export function StatusDot({ status }: { status: SessionStatus }) {
  const { color, pulse } = STATUS_CONFIG[status];
  return (
    <span
      data-status={status}
      className={pulse ? "size-1.5 shrink-0 animate-pulse rounded-full" : "size-1.5 shrink-0 rounded-full"}
      style={{ backgroundColor: color }}
    />
  );
}
