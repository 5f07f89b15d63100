import { useState } from "react";
import { AlertCircle, Check, ChevronRight, Database, Loader2, Maximize2 } from "lucide-react";
import { Light as SyntaxHighlighter } from "react-syntax-highlighter";
import sql from "react-syntax-highlighter/dist/esm/languages/hljs/sql";
import { atomOneLight } from "react-syntax-highlighter/dist/esm/styles/hljs";
import { cn } from "@/lib/utils";
import type { ToolPart } from "@/lib/chat/messages";
import { INLINE_PREVIEW_TOOLS, PREVIEW_LIMIT, plural, resultSummary, toolRowView, type ExpandPayload } from "@/lib/chat/toolResults";
import { ToolResultTable } from "./ToolResultTable";

SyntaxHighlighter.registerLanguage("sql", sql);

const SQL_STYLE = { margin: 0, padding: "8px 12px", background: "#f8f7ff", fontSize: 11, borderRadius: 6 };

export interface ToolCallRowProps {
  part: ToolPart;
  onExpand?: (payload: ExpandPayload) => void;
}

/** The "Query" button that shows or hides a run_query call's statement. */
function QueryToggle({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      title={shown ? "Hide query" : "Show query"}
      onClick={onToggle}
      className="inline-flex shrink-0 items-center gap-0.5 rounded-md border border-[#e4e4ec] bg-white px-1.5 py-0.5 text-[11px] text-[#6b6b7a] hover:text-[#111118]"
    >
      <ChevronRight className={cn("size-3 transition-transform", shown && "rotate-90")} />
      Query
    </button>
  );
}

function QueryText({ sql }: { sql: string }) {
  return (
    <div className="overflow-hidden rounded-md border border-[#e4e4ec]">
      <SyntaxHighlighter language="sql" style={atomOneLight} customStyle={SQL_STYLE} wrapLongLines>
        {sql}
      </SyntaxHighlighter>
    </div>
  );
}

/** One tool call of an answer: its state and summary, the statement, and a preview of rows. */
export function ToolCallRow({ part, onExpand }: ToolCallRowProps) {
  const [showQuery, setShowQuery] = useState(false);
  const view = toolRowView(part);
  const toggleQuery = () => setShowQuery((shown) => !shown);

  if (view.errorText !== null) {
    // A failed or refused statement can be read as it was sent.
    return (
      <div className="flex max-w-full flex-col gap-1.5">
        <div className="flex max-w-full items-center gap-1.5">
          <div className="inline-flex min-w-0 items-center gap-1.5 rounded-full bg-destructive/10 px-2.5 py-1 text-xs text-destructive" data-testid="tool-error">
            <AlertCircle className="size-3.5 shrink-0" />
            <span className="font-medium">{view.displayName}</span>
            <span className="truncate" title={view.errorText}>
              — {view.errorText}
            </span>
          </div>
          {view.sql && <QueryToggle shown={showQuery} onToggle={toggleQuery} />}
        </div>
        {view.sql && showQuery && <QueryText sql={view.sql} />}
      </div>
    );
  }

  if (view.done && view.result?.kind === "mutation") {
    const count = typeof view.result.rowCount === "number" ? view.result.rowCount : 0;
    return (
      <div className="inline-flex items-center gap-1.5 rounded-full bg-muted px-2.5 py-1 text-xs text-muted-foreground" data-testid="tool-row">
        <Check className="size-3.5 text-[#16a34a]" />
        <Database className="size-3.5" />
        <span className="font-medium text-foreground">{view.displayName}</span>
        <span>{plural(count, "row")} affected</span>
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
            "inline-flex items-center gap-1.5 rounded-full border border-[#e4e4ec] bg-white px-2.5 py-1 text-xs text-[#111118] disabled:cursor-default",
            expand && "hover:border-[#5b5bd6]/40",
          )}
        >
          {view.loading ? <Loader2 className="size-3.5 animate-spin text-[#5b5bd6]" /> : <Check className="size-3.5 text-[#16a34a]" />}
          <Database className="size-3.5 text-[#6b6b7a]" />
          <span className="font-medium">{view.displayName}</span>
          {summary && <span className="text-[#9898a6]">{summary}</span>}
          {expand && <Maximize2 className="size-3 text-[#9898a6]" />}
        </button>
        {view.sql && <QueryToggle shown={showQuery} onToggle={toggleQuery} />}
      </div>
      {view.sql && showQuery && <QueryText sql={view.sql} />}
      {previewRows && (
        <ToolResultTable
          rows={previewRows}
          columnOrder={view.result?.kind === "query" ? view.result.columnOrder : undefined}
          previewLimit={PREVIEW_LIMIT}
          onMoreRows={expand}
        />
      )}
      {part.outputNote && (
        <p className="text-[11px] text-[#9898a6]" data-testid="tool-output-note">
          {part.outputNote}
        </p>
      )}
    </div>
  );
}
