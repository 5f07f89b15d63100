import { useEffect, useRef, useState } from "react";
import { AlertTriangle } from "lucide-react";
import { SqlText } from "./SqlText";
import { OpenInEditorButton } from "./ToolCallRow";

export interface QueryApprovalProps {
  callId: string;
  query: string;
  toolName: string;
  /** The connection's type, for the statement's lexical rules. */
  dbType?: string;
  /** Take the keyboard focus when the card appears (the chat's input is empty). */
  takeFocus?: boolean;
  onDecision: (callId: string, approved: boolean) => Promise<void> | void;
  /** Opens the statement in a new query tab (the card stays, still waiting). */
  onOpenInEditor?: (sql: string) => void;
}

/** The card on which the user lets the agent run a statement, or skips it. */
export function QueryApproval({ callId, query, toolName, dbType, takeFocus = false, onDecision, onOpenInEditor }: QueryApprovalProps) {
  const [deciding, setDeciding] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  // Only as the card appears: a later change of the input must not pull the focus away.
  useEffect(() => {
    if (takeFocus) card.current?.focus({ preventScroll: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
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
  // Enter on the card itself approves (on a button it presses that button); Escape anywhere
  // in the card skips.
  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (deciding || event.nativeEvent.isComposing) return;
    if (event.key === "Escape" || (event.key === "Enter" && event.target === event.currentTarget)) {
      event.preventDefault();
      event.stopPropagation();
      void decide(event.key === "Enter");
    }
  };
  return (
    <div
      ref={card}
      tabIndex={-1}
      role="group"
      aria-label="Query approval"
      aria-keyshortcuts="Enter Escape"
      onKeyDown={onKeyDown}
      className="rounded-xl border border-amber-500/20 bg-amber-500/5 p-3 outline-none focus-visible:ring-2 focus-visible:ring-primary/50 focus:ring-2 focus:ring-primary/40"
      data-testid="query-approval"
    >
      <div className="flex items-center gap-2">
        <AlertTriangle className="size-4 text-amber-500" />
        <span className="text-xs font-medium text-amber-600 dark:text-amber-400">
          {toolName === "run_mutation" ? "Mutation Query - Approval Required" : "Query Approval Required"}
        </span>
      </div>
      <SqlText sql={query} dbType={dbType} className="mt-2 rounded-md bg-white/70 p-2 text-xs dark:bg-(--sql-bg)" />
      <div className="mt-2 flex items-center justify-end gap-2">
        <span className="mr-auto text-[10px] text-muted-foreground">Enter approves · Esc skips</span>
        {onOpenInEditor && <OpenInEditorButton sql={query} onOpen={onOpenInEditor} />}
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
