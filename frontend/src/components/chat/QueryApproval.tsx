import { useState } from "react";
import { AlertTriangle } from "lucide-react";
import { SqlText } from "./SqlText";

export interface QueryApprovalProps {
  callId: string;
  query: string;
  toolName: string;
  /** The connection's type, for the statement's lexical rules. */
  dbType?: string;
  onDecision: (callId: string, approved: boolean) => Promise<void> | void;
}

/** The card on which the user lets the agent run a statement, or skips it. */
export function QueryApproval({ callId, query, toolName, dbType, onDecision }: QueryApprovalProps) {
  const [deciding, setDeciding] = useState(false);
  const decide = async (approved: boolean) => {
    setDeciding(true);
    try {
      await onDecision(callId, approved);
    } catch (failure) {
      // The card stays for another try; the chat removes it once a decision went through.
      console.error("Failed to submit approval:", failure);
    } finally {
      setDeciding(false);
    }
  };
  return (
    <div className="rounded-xl border border-amber-500/20 bg-amber-500/5 p-3" data-testid="query-approval">
      <div className="flex items-center gap-2">
        <AlertTriangle className="size-4 text-amber-500" />
        <span className="text-xs font-medium text-amber-600 dark:text-amber-400">
          {toolName === "run_mutation" ? "Mutation Query - Approval Required" : "Query Approval Required"}
        </span>
      </div>
      <SqlText sql={query} dbType={dbType} className="mt-2 rounded-md bg-white/70 p-2 text-xs dark:bg-(--sql-bg)" />
      <div className="mt-2 flex justify-end gap-2">
        <button
          type="button"
          disabled={deciding}
          onClick={() => decide(false)}
          className="h-7 rounded-md border border-border bg-transparent px-3 text-xs font-medium text-foreground hover:bg-secondary disabled:opacity-50"
        >
          Skip
        </button>
        <button
          type="button"
          disabled={deciding}
          onClick={() => decide(true)}
          className="h-7 rounded-md bg-primary px-3 text-xs font-medium text-primary-foreground hover:bg-primary/90 disabled:opacity-50"
        >
          Approve
        </button>
      </div>
    </div>
  );
}
