import { useCallback, useEffect, useRef, useState } from "react";
import { cancelQuery, explainQuery, runQuery, type QueryResult } from "@/lib/bridge";
import { newId } from "@/lib/chat/ids";
import type { Statement } from "@/lib/query/statements";
import { failureText } from "@/lib/utils";

/** How often a cancel is sent again while the statement it is for has not ended. */
const CANCEL_RESEND_MS = 500;

/** One statement of the last command and what came of it; each gets a result tab. */
export interface RunEntry {
  id: string;
  /** "Result 1", "Result 2", … or "Plan" for Explain. */
  title: string;
  statement: Statement;
  explain: boolean;
  state: "running" | "done" | "error";
  result?: QueryResult;
  error?: string;
  /** The row limit the statement ran under, for the status line. */
  rowLimit: number;
}

export interface QueryRunner {
  entries: RunEntry[];
  running: boolean;
  /**
   * Runs the statements one after another and stops at the first that fails; the entry that
   * failed, or null when all went through (or the run was cancelled before the next one).
   */
  run: (statements: readonly Statement[], rowLimit: number) => Promise<RunEntry | null>;
  explain: (statement: Statement) => Promise<RunEntry | null>;
  /** Cancels the statement running now on the server; the rest of the command does not run. */
  cancel: () => void;
}

/**
 * The runs of one query tab: its last command's statements with their results, and the one
 * that runs now, which Cancel stops. Each statement runs under its own id, so a cancel can
 * never reach a statement of another tab.
 */
export function useQueryRunner(sessionId: string | null): QueryRunner {
  const [entries, setEntries] = useState<RunEntry[]>([]);
  const [running, setRunning] = useState(false);
  // The statement on the server now, and whether the user cancelled the command.
  const current = useRef<{ queryId: string; cancelled: boolean } | null>(null);

  const update = (id: string, patch: Partial<RunEntry>) =>
    setEntries((all) => all.map((entry) => (entry.id === id ? { ...entry, ...patch } : entry)));

  const execute = useCallback(
    async (statements: readonly Statement[], rowLimit: number, explain: boolean): Promise<RunEntry | null> => {
      if (!sessionId || current.current || statements.length === 0) return null;
      const planned: RunEntry[] = statements.map((statement, index) => ({
        id: newId(),
        title: explain ? "Plan" : `Result ${index + 1}`,
        statement,
        explain,
        state: "running",
        rowLimit,
      }));
      // Only the first shows as running; the others appear as they start.
      setEntries([planned[0]]);
      setRunning(true);
      const command = { queryId: "", cancelled: false };
      current.current = command;
      try {
        for (const [index, entry] of planned.entries()) {
          if (command.cancelled) return null;
          if (index > 0) setEntries((all) => [...all, entry]);
          command.queryId = entry.id;
          try {
            const result = explain
              ? await explainQuery(sessionId, entry.id, entry.statement.text)
              : await runQuery(sessionId, entry.id, entry.statement.text, rowLimit);
            update(entry.id, { state: "done", result });
          } catch (failure) {
            const error = failureText(failure, "Query failed");
            update(entry.id, { state: "error", error });
            return { ...entry, state: "error", error };
          }
        }
        return null;
      } finally {
        current.current = null;
        setRunning(false);
      }
    },
    [sessionId],
  );

  const run = useCallback((statements: readonly Statement[], rowLimit: number) => execute(statements, rowLimit, false), [execute]);
  const explain = useCallback((statement: Statement) => execute([statement], 0, true), [execute]);
  const cancel = useCallback(() => {
    const command = current.current;
    if (!command || command.cancelled) return;
    command.cancelled = true;
    const send = () => cancelQuery(command.queryId).catch((failure: unknown) => console.error("Failed to cancel query:", failure));
    void send();
    // The run and the cancel travel as separate calls: a cancel that reaches the backend
    // before the run has started finds nothing to stop, so it is sent again until the run ends.
    const again = setInterval(() => (current.current === command ? void send() : clearInterval(again)), CANCEL_RESEND_MS);
  }, []);

  // A tab closed while its statement runs leaves nothing running on the server.
  useEffect(() => cancel, [cancel]);

  return { entries, running, run, explain, cancel };
}
