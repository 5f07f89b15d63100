import { useEffect, useState } from "react";
import { ChevronRight, Clock, Loader2, Plus, Search, Sparkles, Table2 } from "lucide-react";
import { getTableSchema, listTables, type ColumnMeta } from "@/lib/bridge";
import { shortenType } from "@/lib/columnTypes";
import { cn, messageOf } from "@/lib/utils";
import type { ChatTab } from "@/lib/workspaceTabs";
import { ColumnIcon } from "./ColumnIcon";
import { SavedChatList } from "./SavedChatList";

export interface SidebarProps {
  sessionId: string | null;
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
}

const NONE: ReadonlySet<string> = new Set();

type View = "schema" | "history";

/** Rows whose lower-cased text contains the lower-cased search; a blank search keeps all. */
export function matchesSearch(text: string, search: string): boolean {
  const needle = search.trim().toLowerCase();
  return needle === "" || text.toLowerCase().includes(needle);
}

export function Sidebar(props: SidebarProps) {
  const { sessionId, onTablesLoaded } = props;
  const [view, setView] = useState<View>("schema");
  const [search, setSearch] = useState("");
  const [tables, setTables] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  // Once per session id: a reconnect brings a new id and a fresh list.
  useEffect(() => {
    if (!sessionId) return;
    let current = true;
    setLoading(true);
    setError(null);
    listTables(sessionId)
      .then((names) => {
        if (!current) return;
        setTables(names);
        onTablesLoaded(names);
      })
      .catch((failure: unknown) => {
        if (!current) return;
        console.error("Failed to fetch tables:", failure);
        setError(messageOf(failure, "Failed to fetch tables"));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [sessionId, onTablesLoaded]);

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
            sessionId={sessionId}
            tables={tables}
            loading={loading}
            error={error}
            search={search}
            onOpenTable={props.onOpenTable}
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

function Spinner() {
  return (
    <div className="flex justify-center py-4 text-ink-faint">
      <Loader2 className="size-4 animate-spin" aria-label="Loading" />
    </div>
  );
}

function Note({ children, className }: { children: React.ReactNode; className?: string }) {
  return <div className={cn("px-2 py-3 text-center text-[12px] text-ink-faint", className)}>{children}</div>;
}

function SchemaView(props: {
  sessionId: string | null;
  tables: string[];
  loading: boolean;
  error: string | null;
  search: string;
  onOpenTable: (name: string) => void;
}) {
  const { tables, search } = props;
  if (props.loading) return <Spinner />;
  if (props.error) return <Note className="text-[#dc2626]">{props.error}</Note>;
  const visible = tables.filter((name) => matchesSearch(name, search));
  if (visible.length === 0) {
    return <Note>{search !== "" ? "No tables match your search" : "No tables found"}</Note>;
  }
  return (
    <ul data-testid="table-list">
      {visible.map((name) => (
        <TableRow key={name} sessionId={props.sessionId} name={name} onOpen={props.onOpenTable} />
      ))}
    </ul>
  );
}

/**
 * One table: a click opens it, the chevron folds its columns open or closed. The columns are
 * asked for the first time the row opens and kept for as long as the row exists; a failed
 * load reads as no columns and is not tried again.
 */
function TableRow({ sessionId, name, onOpen }: { sessionId: string | null; name: string; onOpen: (name: string) => void }) {
  const [open, setOpen] = useState(false);
  const [columns, setColumns] = useState<ColumnMeta[] | null>(null);
  const [loadingColumns, setLoadingColumns] = useState(false);

  const toggle = (event: React.MouseEvent) => {
    event.stopPropagation();
    const opening = !open;
    setOpen(opening);
    if (opening && columns === null && !loadingColumns && sessionId) {
      setLoadingColumns(true);
      getTableSchema(sessionId, name)
        .catch((failure: unknown) => {
          console.error("Failed to fetch columns:", failure);
          return [] as ColumnMeta[];
        })
        .then((loaded) => {
          setColumns(loaded);
          setLoadingColumns(false);
        });
    }
  };

  return (
    <li>
      <div
        role="button"
        tabIndex={0}
        aria-label={name}
        data-table={name}
        onClick={() => onOpen(name)}
        onKeyDown={(event) => {
          if (event.key === "Enter") onOpen(name);
        }}
        className="group flex h-7 cursor-pointer items-center gap-1 rounded-md px-1 text-ink hover:bg-surface-strong"
      >
        <button
          type="button"
          aria-label={`${open ? "Collapse" : "Expand"} ${name}`}
          aria-expanded={open}
          onClick={toggle}
          className="flex size-5 shrink-0 items-center justify-center rounded text-ink-faint hover:bg-line hover:text-ink"
        >
          <ChevronRight className={cn("size-3.5 transition-transform", open && "rotate-90")} />
        </button>
        <Table2 className="size-3.5 shrink-0 text-ink-soft" />
        <span className="truncate font-mono text-[13px]">{name}</span>
      </div>
      {open && (
        <div className="mb-1 ml-[18px] border-l border-line pl-2" data-testid={`columns-of-${name}`}>
          {loadingColumns || columns === null ? (
            <div className="py-1 text-ink-faint">
              <Loader2 className="size-3 animate-spin" aria-label="Loading columns" />
            </div>
          ) : columns.length === 0 ? (
            <div className="py-1 text-[11px] text-ink-faint">No columns</div>
          ) : (
            columns.map((column) => (
              <div key={column.name} className="flex h-5 items-center gap-1.5 text-[11px]">
                <ColumnIcon type={column.type} isPrimaryKey={column.isPrimaryKey} />
                <span className="truncate font-mono text-ink">{column.name}</span>
                <span className="ml-auto shrink-0 pr-1 text-[10px] text-ink-faint">{shortenType(column.type)}</span>
              </div>
            ))
          )}
        </div>
      )}
    </li>
  );
}

function HistoryView(props: {
  chats: ChatTab[];
  texts: Readonly<Record<string, string>>;
  activeId: string;
  search: string;
  onActivate: (id: string) => void;
}) {
  if (props.chats.length === 0) return <Note>No sessions yet</Note>;
  const visible = props.chats.filter(
    (chat) => matchesSearch(chat.label, props.search) || matchesSearch(props.texts[chat.id] ?? "", props.search),
  );
  if (visible.length === 0) return <Note>No sessions match your search</Note>;
  return (
    <ul data-testid="history-list" className="space-y-0.5">
      {visible.map((chat) => {
        const active = chat.id === props.activeId;
        return (
          <li key={chat.id}>
            <button
              type="button"
              aria-current={active ? "true" : undefined}
              onClick={() => props.onActivate(chat.id)}
              className={cn(
                "flex h-7 w-full items-center gap-1.5 rounded-md border px-2 text-left text-[12px]",
                active ? "border-line bg-surface text-ink" : "border-transparent text-ink-soft hover:bg-surface-strong",
              )}
            >
              <Sparkles className="size-3.5 shrink-0 text-primary" />
              <span className="truncate">{chat.label}</span>
              {active && <span className="ml-auto size-1.5 shrink-0 rounded-full bg-primary" />}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
