import { useCallback, useEffect, useState } from "react";
import { clearQueryHistory, deleteQueryHistoryEntry, listQueryHistory, type QueryHistoryEntry } from "@/lib/bridge";

export interface QueryHistory {
  entries: QueryHistoryEntry[];
  /** Deletes one entry; the list is read again either way. */
  remove: (entryId: number) => Promise<void>;
  /** Deletes every entry of the connection; the list is read again either way. */
  clear: () => Promise<void>;
}

/**
 * The connection's query history, newest first, read again whenever `version` moves on (a
 * command ran) and after each delete. An answer to an older reading never overwrites a
 * newer one.
 */
export function useQueryHistory(connectionId: number, version: number): QueryHistory {
  const [entries, setEntries] = useState<QueryHistoryEntry[]>([]);
  const [changed, setChanged] = useState(0);

  useEffect(() => {
    let current = true;
    void listQueryHistory(connectionId).then((found) => {
      if (current) setEntries(found);
    });
    return () => {
      current = false;
    };
  }, [connectionId, version, changed]);

  const afterChange = useCallback(async (change: () => Promise<void>, what: string) => {
    try {
      await change();
    } catch (failure) {
      console.error(`Failed to ${what}:`, failure);
    }
    setChanged((count) => count + 1);
  }, []);

  const remove = useCallback(
    (entryId: number) => afterChange(() => deleteQueryHistoryEntry(connectionId, entryId), "delete query history entry"),
    [afterChange, connectionId],
  );
  const clear = useCallback(() => afterChange(() => clearQueryHistory(connectionId), "clear query history"), [afterChange, connectionId]);

  return { entries, remove, clear };
}
