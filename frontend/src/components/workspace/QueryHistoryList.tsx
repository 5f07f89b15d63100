import { useState } from "react";
import { AlertCircle, SquareTerminal, Trash2 } from "lucide-react";
import { useQueryHistory } from "@/hooks/useQueryHistory";
import { groupDigits } from "@/lib/cells";
import { filterHistory } from "@/lib/query/results";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { QueryHistoryEntry } from "@/lib/bridge";
import { RowDeleteMenu } from "./RowDeleteMenu";
import { formatSavedTime } from "./SavedChatList";

export interface QueryHistoryListProps {
  connectionId: number;
  search: string;
  /** Moves on whenever a command ran, so the list is read again. */
  version: number;
  onOpen: (sql: string) => void;
}

/** What an entry's second line says: when, and how it went. */
function outcome(entry: QueryHistoryEntry): string {
  const when = formatSavedTime(Date.parse(entry.ranAt));
  if (entry.error !== null) return `${when} · failed`;
  const count = entry.rowsAffected > 0 ? `${groupDigits(entry.rowsAffected)} affected` : `${groupDigits(entry.rowCount)} rows`;
  return `${when} · ${count} · ${groupDigits(Math.round(entry.elapsedMs))} ms`;
}

/**
 * The statements run from the editors of this connection, newest first and filtered by the
 * sidebar's search; each opens in a new query tab. Shown once there is any.
 */
export function QueryHistoryList({ connectionId, search, version, onOpen }: QueryHistoryListProps) {
  const { entries, remove, clear } = useQueryHistory(connectionId, version);
  const [confirming, setConfirming] = useState(false);
  if (entries.length === 0) return null;
  const visible = filterHistory(entries, search);
  return (
    <section aria-label="Queries">
      <div className="flex items-center px-2 pt-3 pb-1">
        <span className="flex-1 text-[10px] font-semibold tracking-wide text-ink-faint uppercase">Queries</span>
        <button
          type="button"
          aria-label="Clear query history"
          title="Clear query history"
          onClick={() => setConfirming(true)}
          className="rounded p-0.5 text-ink-faint hover:text-ink"
        >
          <Trash2 className="size-3" />
        </button>
      </div>
      {visible.length === 0 ? (
        <p className="px-2 py-1 text-[11px] text-ink-faint">No queries match your search</p>
      ) : (
        <ul data-testid="query-history-list" className="space-y-0.5">
          {visible.map((entry) => (
            <li key={entry.id} data-history-id={entry.id} className="group flex items-center rounded-md hover:bg-surface-strong">
              <button
                type="button"
                title={entry.error ?? entry.sql}
                onClick={() => onOpen(entry.sql)}
                className="flex min-w-0 flex-1 items-center gap-1.5 px-2 py-1 text-left text-[12px] text-ink-soft group-hover:text-ink"
              >
                {entry.error !== null ? (
                  <AlertCircle className="size-3.5 shrink-0 text-destructive" />
                ) : (
                  <SquareTerminal className="size-3.5 shrink-0 text-ink-faint" />
                )}
                <span className="min-w-0 flex-1">
                  <span data-testid="history-sql" className="block truncate font-mono text-[11px]">{entry.sql.replace(/\s+/g, " ").trim()}</span>
                  <span className="block text-[10px] text-ink-faint">{outcome(entry)}</span>
                </span>
              </button>
              <RowDeleteMenu label="Actions for this query" onDelete={() => void remove(entry.id)} />
            </li>
          ))}
        </ul>
      )}
      <Dialog open={confirming} onOpenChange={setConfirming}>
        <DialogContent className="gap-4 sm:max-w-[420px]" data-testid="clear-history-dialog">
          <DialogHeader>
            <DialogTitle>Clear query history?</DialogTitle>
            <DialogDescription>Every statement recorded for this connection is removed. Open query tabs are kept.</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              onClick={() => {
                setConfirming(false);
                void clear();
              }}
            >
              Clear history
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </section>
  );
}
