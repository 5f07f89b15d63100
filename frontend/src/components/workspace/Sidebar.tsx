import { useState } from "react";
import { Clock, Plus, Search, SquareTerminal, Table2 } from "lucide-react";
import { useTables } from "@/hooks/useTables";
import { cn } from "@/lib/utils";
import type { ChatTab } from "@/lib/workspaceTabs";
import { ConnectFailure } from "./ConnectFailure";
import { HistoryView } from "./HistoryView";
import { QueryHistoryList } from "./QueryHistoryList";
import { SavedChatList } from "./SavedChatList";
import { SchemaView } from "./SchemaView";

export interface SidebarProps {
  sessionId: string | null;
  /** The connection's type ("postgres", ...), which decides how names outside the default schema read. */
  dbType?: string;
  onTablesLoaded: (names: string[]) => void;
  onOpenTable: (name: string) => void;
  chatTabs: ChatTab[];
  activeId: string;
  onActivateChat: (id: string) => void;
  onNewSession: () => void;
  /** The saved connection whose saved chats the history lists (0: none). */
  connectionId?: number;
  /** Each open chat tab's message texts by tab id, so the search finds them too. */
  chatTexts?: Readonly<Record<string, string>>;
  /** Ids of the saved chats open in a tab. */
  openSavedIds?: ReadonlySet<string>;
  /** Moves on whenever a chat was saved. */
  savedVersion?: number;
  onOpenSavedChat?: (id: string) => void;
  /** Why the workspace's session could not be opened; none while it opens or is open. */
  connectError?: string | null;
  onRetryConnect?: () => void;
  onEditConnection?: () => void;
  /** Opens a new query tab, holding `sql` when given. */
  onNewQuery?: (sql?: string) => void;
  /** "Query this table" from a table's menu; the schema comes with a name outside the default one. */
  onQueryTable?: (name: string, schema?: string) => void;
  /** Moves on whenever a query ran, so the history is read again. */
  historyVersion?: number;
  /** Moves on whenever a query may have changed the tables, so they are listed again. */
  schemaVersion?: number;
}

const NONE: ReadonlySet<string> = new Set();

type View = "schema" | "history";

/** The workspace's left pane: New session, then the schema or the history under one search. */
export function Sidebar(props: SidebarProps) {
  const { sessionId, onTablesLoaded } = props;
  const [view, setView] = useState<View>("schema");
  const [search, setSearch] = useState("");
  const { objects, loading, error } = useTables(sessionId, onTablesLoaded, props.schemaVersion ?? 0, props.dbType);

  return (
    <aside data-testid="sidebar" className="flex h-full flex-col bg-surface-hover text-ink">
      <div className="p-2.5 pb-2">
        <button
          type="button"
          onClick={props.onNewSession}
          className="flex h-8 w-full items-center justify-center gap-1.5 rounded-md bg-primary text-[12px] font-medium text-white hover:bg-[#4f4fc0]"
        >
          <Plus className="size-3.5" />
          New session
        </button>
        {props.onNewQuery && (
          <button
            type="button"
            onClick={() => props.onNewQuery?.()}
            className="mt-1.5 flex h-8 w-full items-center justify-center gap-1.5 rounded-md border border-line bg-surface text-[12px] font-medium text-ink hover:bg-surface-strong"
          >
            <SquareTerminal className="size-3.5" />
            New query
          </button>
        )}
      </div>
      <div className="flex gap-1 px-2.5">
        <ViewButton current={view} view="schema" icon={Table2} onSelect={setView} />
        <ViewButton current={view} view="history" icon={Clock} onSelect={setView} />
      </div>
      <div className="relative mx-2.5 mt-2">
        <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-ink-faint" />
        <input
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder={view === "schema" ? "Find table…" : "Search sessions…"}
          className="h-7 w-full rounded-md border border-line bg-surface pr-2 pl-7 text-[12px] text-ink outline-none placeholder:text-ink-faint focus:border-primary"
        />
      </div>
      <div className="mt-2 min-h-0 flex-1 overflow-y-auto px-1.5 pb-2">
        {view === "schema" ? (
          <SchemaView
            connectFailure={
              !sessionId && props.connectError ? (
                <ConnectFailure
                  error={props.connectError}
                  onRetry={() => props.onRetryConnect?.()}
                  onEditConnection={props.onEditConnection}
                />
              ) : null
            }
            sessionId={sessionId}
            objects={objects}
            dbType={props.dbType}
            loading={loading}
            error={error}
            search={search}
            onOpenTable={props.onOpenTable}
            onQueryTable={props.onQueryTable}
          />
        ) : (
          <>
            <HistoryView
              chats={props.chatTabs}
              texts={props.chatTexts ?? {}}
              activeId={props.activeId}
              search={search}
              onActivate={props.onActivateChat}
            />
            {props.connectionId ? (
              <SavedChatList
                connectionId={props.connectionId}
                search={search}
                openIds={props.openSavedIds ?? NONE}
                version={props.savedVersion ?? 0}
                onOpen={(id) => props.onOpenSavedChat?.(id)}
              />
            ) : null}
            {props.connectionId && props.onNewQuery ? (
              <QueryHistoryList
                connectionId={props.connectionId}
                search={search}
                version={props.historyVersion ?? 0}
                onOpen={(sql) => props.onNewQuery?.(sql)}
              />
            ) : null}
          </>
        )}
      </div>
    </aside>
  );
}

function ViewButton({
  current,
  view,
  icon: Icon,
  onSelect,
}: {
  current: View;
  view: View;
  icon: typeof Table2;
  onSelect: (view: View) => void;
}) {
  const active = current === view;
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={() => onSelect(view)}
      className={cn(
        "flex flex-1 items-center justify-center gap-1 rounded-md border px-2 py-1 text-[11px] font-medium",
        active
          ? "border-line bg-surface text-ink shadow-sm"
          : "border-transparent text-ink-soft hover:text-ink",
      )}
    >
      <Icon className="size-3" />
      {view === "schema" ? "Schema" : "History"}
    </button>
  );
}
