import { useState } from "react";
import { Check, ChevronRight, Database, Loader2, Maximize2, SquarePen } from "lucide-react";
import { cn } from "@/lib/utils";
import type { ToolPart } from "@/lib/chat/messages";
import { INLINE_PREVIEW_TOOLS, PREVIEW_LIMIT, plural, resultSummary, toolRowView, type ExpandPayload } from "@/lib/chat/toolResults";
import { AgentChart } from "./AgentChart";
import { ToolErrorPill } from "./ToolErrorPill";
import { SqlText } from "./SqlText";
import { ToolResultTable } from "./ToolResultTable";

export interface ToolCallRowProps {
  part: ToolPart;
  /** The connection's type, for the statement's lexical rules. */
  dbType?: string;
  onExpand?: (payload: ExpandPayload) => void;
  /** Opens a statement in a new query tab; offered on run_query and run_mutation rows. */
  onOpenInEditor?: (sql: string) => void;
}

/** The "Open in editor" button of a statement the agent ran or asked to run. */
export function OpenInEditorButton({ sql, onOpen }: { sql: string; onOpen: (sql: string) => void }) {
  return (
    <button
      type="button"
      title="Open this statement in a new query tab"
      onClick={() => onOpen(sql)}
      className="inline-flex shrink-0 items-center gap-1 rounded-md border border-line bg-surface px-1.5 py-0.5 text-[11px] text-ink-soft hover:text-ink"
    >
      <SquarePen className="size-3" />
      Open in editor
    </button>
  );
}

/** The "Query" button that shows or hides a run_query call's statement. */
function QueryToggle({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      title={shown ? "Hide query" : "Show query"}
      onClick={onToggle}
      className="inline-flex shrink-0 items-center gap-0.5 rounded-md border border-line bg-surface px-1.5 py-0.5 text-[11px] text-ink-soft hover:text-ink"
    >
      <ChevronRight className={cn("size-3 transition-transform", shown && "rotate-90")} />
      Query
    </button>
  );
}

function QueryText({ sql, dbType }: { sql: string; dbType?: string }) {
  return (
    <SqlText
      sql={sql}
      dbType={dbType}
      className="rounded-md border border-line bg-(--sql-bg) px-3 py-2 text-[11px] dark:border-border"
    />
  );
}

/** One tool call of an answer: its state and summary, the statement, and a preview of rows. */
export function ToolCallRow({ part, dbType, onExpand, onOpenInEditor }: ToolCallRowProps) {
  const [showQuery, setShowQuery] = useState(false);
  const view = toolRowView(part);
  const toggleQuery = () => setShowQuery((shown) => !shown);
  const openInEditor =
    view.statement && onOpenInEditor ? <OpenInEditorButton sql={view.statement} onOpen={onOpenInEditor} /> : null;

  if (view.errorText !== null) {
    // A failed or refused statement can be read as it was sent.
    return (
      <div className="flex max-w-full flex-col gap-1.5">
        <div className="flex max-w-full items-center gap-1.5">
          <ToolErrorPill name={view.displayName} text={view.errorText} />
          {view.sql && <QueryToggle shown={showQuery} onToggle={toggleQuery} />}
          {openInEditor}
        </div>
        {view.sql && showQuery && <QueryText sql={view.sql} dbType={dbType} />}
      </div>
    );
  }

  // The agent's chart is drawn in place of its row.
  if (view.done && view.toolName === "draw_chart") return <AgentChart part={part} />;

  if (view.done && view.result?.kind === "mutation") {
    const count = typeof view.result.rowCount === "number" ? view.result.rowCount : 0;
    const pill = (
      <div className="inline-flex items-center gap-1.5 rounded-full bg-muted px-2.5 py-1 text-xs text-muted-foreground" data-testid="tool-row">
        <Check className="size-3.5 text-[#16a34a]" />
        <Database className="size-3.5" />
        <span className="font-medium text-foreground">{view.displayName}</span>
        <span>{plural(count, "row")} affected</span>
      </div>
    );
    if (!openInEditor) return pill;
    return (
      <div className="flex items-center gap-1.5">
        {pill}
        {openInEditor}
      </div>
    );
  }

  const expand = view.pane && onExpand ? () => onExpand(view.pane!) : undefined;
  const summary = view.done ? resultSummary(view.result) : "";
  const previewRows =
    view.done && view.result?.kind === "query" && INLINE_PREVIEW_TOOLS.includes(view.toolName) && view.result.rows.length > 0
      ? view.result.rows
      : null;

  return (
    <div className="flex max-w-full flex-col gap-1.5" data-testid="tool-row">
      <div className="flex items-center gap-1.5">
        <button
          type="button"
          disabled={!expand}
          onClick={expand}
          title={expand ? "Open full table" : undefined}
          className={cn(
            "inline-flex items-center gap-1.5 rounded-full border border-line bg-surface px-2.5 py-1 text-xs text-ink disabled:cursor-default",
            expand && "hover:border-primary/40",
          )}
        >
          {view.loading ? <Loader2 className="size-3.5 animate-spin text-primary" /> : <Check className="size-3.5 text-[#16a34a]" />}
          <Database className="size-3.5 text-ink-soft" />
          <span className="font-medium">{view.displayName}</span>
          {summary && <span className="text-ink-faint">{summary}</span>}
          {expand && <Maximize2 className="size-3 text-ink-faint" />}
        </button>
        {view.sql && <QueryToggle shown={showQuery} onToggle={toggleQuery} />}
        {openInEditor}
      </div>
      {view.sql && showQuery && <QueryText sql={view.sql} dbType={dbType} />}
      {previewRows && (
        <ToolResultTable
          rows={previewRows}
          columnOrder={view.result?.kind === "query" ? view.result.columnOrder : undefined}
          previewLimit={PREVIEW_LIMIT}
          onMoreRows={expand}
        />
      )}
      {part.outputNote && (
        <p className="text-[11px] text-ink-faint" data-testid="tool-output-note">
          {part.outputNote}
        </p>
      )}
    </div>
  );
}
