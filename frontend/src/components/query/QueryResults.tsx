import { useMemo, useState } from "react";
import { AlertCircle, Check, Copy, Download, Loader2 } from "lucide-react";
import { useCopyFeedback } from "@/hooks/useCopyFeedback";
import type { RunEntry } from "@/hooks/useQueryRunner";
import { downloadText } from "@/lib/files";
import { exportFileName, planText, resultToCsv, resultToJson, resultToTsv, statusLine } from "@/lib/query/results";
import { cn } from "@/lib/utils";
import { QueryResultGrid } from "./QueryResultGrid";
import { ChartToggle } from "@/components/chart/ChartToggle";
import { ChartView } from "@/components/chart/ChartView";
import { tableOfResult } from "@/lib/chart/plan";

export interface QueryResultsProps {
  entries: RunEntry[];
  /** The query tab's title, for exported files' names. */
  tabTitle: string;
}

/** The results of the last command: one tab per statement, each with its grid, plan or error. */
export function QueryResults({ entries, tabTitle }: QueryResultsProps) {
  const [chosen, setChosen] = useState<string | null>(null);
  // Charts stay on for the next run: its result opens as a chart too.
  const [charting, setCharting] = useState(false);
  if (entries.length === 0) {
    return (
      <div className="flex h-full items-center justify-center bg-surface-sunken p-6 text-[12px] text-ink-faint">
        Run a statement to see its result here
      </div>
    );
  }
  // The tab picked by the user while it is among the results, else the last (the one that
  // ran most recently, or the one that failed).
  const active = entries.find((entry) => entry.id === chosen) ?? entries[entries.length - 1];
  return (
    <div data-testid="query-results" className="flex h-full min-h-0 flex-col bg-surface-sunken">
      <div role="tablist" aria-label="Results" className="flex h-8 shrink-0 items-stretch overflow-x-auto border-b border-line bg-surface-muted">
        {entries.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={entry === active}
            onClick={() => setChosen(entry.id)}
            className={cn(
              "flex shrink-0 items-center gap-1.5 border-r border-line px-3 text-[12px]",
              entry === active ? "bg-surface text-ink" : "text-ink-soft hover:bg-surface-hover hover:text-ink",
            )}
          >
            {entry.state === "running" && <Loader2 className="size-3 animate-spin text-primary" />}
            {entry.state === "error" && <AlertCircle className="size-3 text-destructive" />}
            {entry.title}
          </button>
        ))}
      </div>
      <ResultView key={active.id} entry={active} tabTitle={tabTitle} charting={charting} onCharting={setCharting} />
    </div>
  );
}

interface ResultViewProps {
  entry: RunEntry;
  tabTitle: string;
  charting: boolean;
  onCharting: (on: boolean) => void;
}

function ResultView({ entry, tabTitle, charting, onCharting }: ResultViewProps) {
  const [copied, copy] = useCopyFeedback("result");
  const chartTable = useMemo(() => (charting && entry.result ? tableOfResult(entry.result) : null), [charting, entry.result]);
  if (entry.state === "running") {
    return (
      <div className="flex flex-1 items-center justify-center gap-2 text-[12px] text-ink-soft">
        <Loader2 className="size-4 animate-spin" />
        Running…
      </div>
    );
  }
  if (entry.state === "error" || !entry.result) {
    return (
      <div className="min-h-0 flex-1 overflow-auto p-3">
        <pre data-testid="query-error" className="font-mono text-[12px] whitespace-pre-wrap text-destructive">
          {entry.error}
        </pre>
      </div>
    );
  }
  const result = entry.result;
  if (entry.explain) {
    return (
      <div className="min-h-0 flex-1 overflow-auto p-3">
        <pre data-testid="query-plan" className="font-mono text-[12px] whitespace-pre text-ink">
          {planText(result)}
        </pre>
      </div>
    );
  }
  const exportAs = (extension: "csv" | "json") =>
    downloadText(
      exportFileName(tabTitle, entry.title, extension),
      extension === "csv" ? resultToCsv(result) : resultToJson(result),
      extension === "csv" ? "text/csv;charset=utf-8" : "application/json;charset=utf-8",
    );
  const hasRows = result.columns.length > 0;
  return (
    <>
      <div className="flex h-8 shrink-0 items-center gap-1 border-b border-line bg-surface px-2">
        <span data-testid="query-status" className="mr-auto text-[12px] whitespace-nowrap text-ink-soft">
          {statusLine(result, entry.rowLimit)}
        </span>
        {hasRows && (
          <>
            <ResultButton onClick={() => void copy(resultToTsv(result))}>
              {copied ? <Check className="size-3.5 text-[#16a34a]" /> : <Copy className="size-3.5" />}
              {copied ? "Copied" : "Copy"}
            </ResultButton>
            <ResultButton onClick={() => exportAs("csv")}>
              <Download className="size-3.5" />
              Export CSV
            </ResultButton>
            <ResultButton onClick={() => exportAs("json")}>
              <Download className="size-3.5" />
              Export JSON
            </ResultButton>
            <ChartToggle on={charting} onToggle={() => onCharting(!charting)} className="h-6 rounded-md px-2 text-[12px] text-ink-soft" />
          </>
        )}
      </div>
      <div className="min-h-0 flex-1">
        {chartTable ? (
          <div className="h-full p-3">
            <ChartView table={chartTable} exportName={exportFileName(tabTitle, entry.title, "csv").replace(/\.csv$/, "")} />
          </div>
        ) : hasRows ? (
          <QueryResultGrid result={result} />
        ) : (
          <div className="p-3 text-[12px] text-ink-faint">The statement returned no rows.</div>
        )}
      </div>
    </>
  );
}

function ResultButton({ onClick, children }: { onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex h-6 items-center gap-1.5 rounded-md px-2 text-[12px] text-ink-soft hover:bg-surface-hover hover:text-ink"
    >
      {children}
    </button>
  );
}
