import { useCallback, useMemo, useRef, useState } from "react";
import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { Play, ScrollText, Square, WandSparkles } from "lucide-react";
import { Group, Panel, Separator } from "react-resizable-panels";
import { useQueryRunner } from "@/hooks/useQueryRunner";
import { changesSchema, isDestructive } from "@/lib/query/destructive";
import { nameCompletions } from "@/lib/query/nameCompletion";
import { errorOffset } from "@/lib/query/results";
import { readRowLimit } from "@/lib/query/rowLimit";
import { forgetSessionSchema, sessionSchema } from "@/lib/query/schemaCache";
import { splitStatements, statementsToRun, type Statement } from "@/lib/query/statements";
import { dialectOfDbType } from "@/lib/sqlLexer";
import { cn } from "@/lib/utils";
import { ConfirmRunDialog } from "./ConfirmRunDialog";
import type { EditorHandle } from "./editorHandle";
import QueryEditor from "./QueryEditor";
import { QueryResults } from "./QueryResults";

export interface QueryPanelProps {
  tabId: string;
  title: string;
  initialSql: string;
  sessionId: string | null;
  /** The connection's type: the dialect of highlighting, splitting and formatting. */
  dbType: string;
  onTextChange: (tabId: string, sql: string) => void;
  /**
   * Called after each command, so the history list can be read again; `schemaChanged` says
   * it may have added, removed or reshaped tables.
   */
  onRan?: (schemaChanged: boolean) => void;
  /** Whether the tab is shown as it opens: its editor then takes the keyboard focus. */
  active?: boolean;
}

/** What waits for "Run anyway": the statements of a command that destroys data. */
interface PendingRun {
  statements: Statement[];
  destructive: string[];
}

/**
 * One query tab (loaded on demand with CodeMirror, see DatabasePage): a toolbar (Run/Cancel, Explain, Format), the editor, and the results of the
 * last command below it in a pane whose height the user drags.
 */
export default function QueryPanel({ tabId, title, initialSql, sessionId, dbType, onTextChange, onRan, active = false }: QueryPanelProps) {
  const dialect = dialectOfDbType(dbType);
  const editor = useRef<EditorHandle | null>(null);
  const runner = useQueryRunner(sessionId);
  const [pending, setPending] = useState<PendingRun | null>(null);
  const [formatError, setFormatError] = useState<string | null>(null);

  const completeNames = useCallback(
    async (context: CompletionContext): Promise<CompletionResult | null> => {
      if (!sessionId) return null;
      const found = await nameCompletions(context.state.doc.toString(), context.pos, dialect, sessionSchema(sessionId));
      if (!found || (found.from === context.pos && !context.explicit && context.state.sliceDoc(context.pos - 1, context.pos) !== ".")) {
        return null;
      }
      return {
        from: found.from,
        options: found.options.map((option) => ({
          label: option.label,
          type: option.type === "table" ? "class" : "property",
          detail: option.detail,
          boost: option.type === "column" ? 2 : 1,
        })),
        validFor: /^[\w$]*$/,
      };
    },
    [sessionId, dialect],
  );

  const execute = useCallback(
    async (statements: Statement[]) => {
      editor.current?.markError(null);
      const failed = await runner.run(statements, readRowLimit());
      // Completion offers the tables and columns as they are after the command.
      const schemaChanged = statements.some((statement) => changesSchema(statement.text, dialect));
      if (sessionId && schemaChanged) forgetSessionSchema(sessionId);
      onRan?.(schemaChanged);
      if (failed?.error) {
        const offset = errorOffset(failed.error, failed.statement.text);
        if (offset !== null) {
          const at = failed.statement.start + offset;
          editor.current?.markError({ from: at, to: wordEnd(editor.current.text(), at) });
        }
      }
    },
    [runner, onRan, sessionId, dialect],
  );

  // Destructive statements wait for the dialog; the others run at once.
  const start = useCallback(
    (statements: Statement[]) => {
      if (statements.length === 0 || runner.running) return;
      const destructive = statements.filter((statement) => isDestructive(statement.text, dialect)).map((statement) => statement.text);
      if (destructive.length > 0) setPending({ statements, destructive });
      else void execute(statements);
    },
    [runner.running, dialect, execute],
  );

  const runCurrent = useCallback(() => {
    const handle = editor.current;
    if (handle) start(statementsToRun(handle.text(), dialect, handle.selection()));
  }, [start, dialect]);
  const runAll = useCallback(() => {
    const handle = editor.current;
    if (handle) start(splitStatements(handle.text(), dialect));
  }, [start, dialect]);
  const explain = () => {
    const handle = editor.current;
    if (!handle || runner.running) return;
    const [first] = statementsToRun(handle.text(), dialect, handle.selection());
    if (!first) return;
    handle.markError(null);
    void runner.explain(first);
  };
  const format = async () => {
    const handle = editor.current;
    if (!handle) return;
    setFormatError(null);
    try {
      const { format: formatSql } = await import("sql-formatter");
      const language = dialect === "postgres" ? "postgresql" : dialect === "mysql" ? "mariadb" : "sqlite";
      handle.replaceText(formatSql(handle.text(), { language, keywordCase: "upper" }));
    } catch (failure) {
      // The formatter refuses text it cannot parse; the text is left as it was.
      setFormatError(failure instanceof Error ? `Cannot format: ${failure.message.split("\n")[0]}` : "Cannot format this text");
    }
  };

  const changeText = useMemo(() => (sql: string) => onTextChange(tabId, sql), [onTextChange, tabId]);

  return (
    <div data-testid="query-panel" data-query-tab={tabId} className="flex h-full min-h-0 flex-col bg-surface">
      <div className="flex h-10 shrink-0 items-center gap-1.5 border-b border-line px-2">
        {runner.running ? (
          <button
            type="button"
            onClick={runner.cancel}
            className="flex h-7 items-center gap-1.5 rounded-md border border-line bg-surface px-2.5 text-[12px] font-medium text-destructive hover:bg-surface-hover"
          >
            <Square className="size-3 fill-current" />
            Cancel
          </button>
        ) : (
          <button
            type="button"
            title="Run the statement under the cursor (Ctrl+Enter); all statements: Ctrl+Shift+Enter"
            disabled={!sessionId}
            onClick={runCurrent}
            className="flex h-7 items-center gap-1.5 rounded-md bg-primary px-2.5 text-[12px] font-medium text-white hover:bg-[#4f4fc0] disabled:opacity-50"
          >
            <Play className="size-3 fill-current" />
            Run
          </button>
        )}
        <ToolButton disabled={!sessionId || runner.running} onClick={explain}>
          <ScrollText className="size-3.5" />
          Explain
        </ToolButton>
        <ToolButton onClick={() => void format()}>
          <WandSparkles className="size-3.5" />
          Format
        </ToolButton>
        {formatError && (
          <span role="alert" className="truncate text-[11px] text-destructive">
            {formatError}
          </span>
        )}
        <span className="ml-auto hidden text-[11px] text-ink-faint md:inline">Ctrl+Enter runs · Ctrl+Shift+Enter runs all</span>
      </div>
      <Group orientation="vertical" className="min-h-0 flex-1">
        <Panel id="query-editor-pane" defaultSize="55%" minSize="15%">
          <QueryEditor
            initialText={initialSql}
            dialect={dialect}
            completeNames={completeNames}
            onChange={changeText}
            onRun={runCurrent}
            onRunAll={runAll}
            handle={editor}
            autoFocus={active}
          />
        </Panel>
        <Separator
          data-testid="query-divider"
          className="h-px cursor-row-resize bg-line outline-none hover:bg-primary/40 data-[separator=active]:bg-primary/40"
        />
        <Panel id="query-results-pane" defaultSize="45%" minSize="10%">
          <QueryResults entries={runner.entries} tabTitle={title} />
        </Panel>
      </Group>
      <ConfirmRunDialog
        statements={pending?.destructive ?? null}
        dbType={dbType}
        onCancel={() => setPending(null)}
        onConfirm={() => {
          const statements = pending?.statements ?? [];
          setPending(null);
          void execute(statements);
        }}
      />
    </div>
  );
}

/** The end of the word at `at`, so the mark covers the token the engine pointed at. */
function wordEnd(text: string, at: number): number {
  const match = /^[\w$]+|^./su.exec(text.slice(at));
  return at + (match ? match[0].length : 1);
}

function ToolButton({ onClick, disabled, children }: { onClick: () => void; disabled?: boolean; children: React.ReactNode }) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={cn("flex h-7 items-center gap-1.5 rounded-md px-2 text-[12px] text-ink-soft hover:bg-surface-hover hover:text-ink disabled:opacity-50")}
    >
      {children}
    </button>
  );
}
