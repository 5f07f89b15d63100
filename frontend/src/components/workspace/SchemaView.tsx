import { useState } from "react";
import { ChevronRight, Loader2, Table2 } from "lucide-react";
import { useTableColumns } from "@/hooks/useTables";
import { shortenType } from "@/lib/columnTypes";
import { cn } from "@/lib/utils";
import { ColumnIcon } from "./ColumnIcon";
import { Note, Spinner, matchesSearch } from "./SidebarNotes";

/** The session's tables, filtered by the search, each of which opens and folds out its columns. */
export function SchemaView(props: {
  /** Shown instead of the tables when there is no session to list them. */
  connectFailure: React.ReactNode;
  sessionId: string | null;
  tables: string[];
  loading: boolean;
  error: string | null;
  search: string;
  onOpenTable: (name: string) => void;
}) {
  const { tables, search } = props;
  if (props.connectFailure) return props.connectFailure;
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
  const { columns, loading: loadingColumns, load } = useTableColumns(sessionId, name);

  const toggle = (event: React.MouseEvent) => {
    event.stopPropagation();
    const opening = !open;
    setOpen(opening);
    if (opening) load();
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
