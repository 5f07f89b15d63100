import { useState } from "react";
import { ChevronRight, Loader2, MoreHorizontal, SquareTerminal, Table2 } from "lucide-react";
import { useTableColumns } from "@/hooks/useTables";
import { shortenType } from "@/lib/columnTypes";
import { cn } from "@/lib/utils";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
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
  /** Opens a query tab on the table; without it a table has no menu. */
  onQueryTable?: (name: string) => void;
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
        <TableRow key={name} sessionId={props.sessionId} name={name} onOpen={props.onOpenTable} onQuery={props.onQueryTable} />
      ))}
    </ul>
  );
}

/**
 * One table: a click opens it, the chevron folds its columns open or closed. The columns are
 * asked for the first time the row opens and kept for as long as the row exists; a failed
 * load reads as no columns and is not tried again.
 */
function TableRow({
  sessionId,
  name,
  onOpen,
  onQuery,
}: {
  sessionId: string | null;
  name: string;
  onOpen: (name: string) => void;
  onQuery?: (name: string) => void;
}) {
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
        <span className="min-w-0 flex-1 truncate font-mono text-[13px]">{name}</span>
        {onQuery && (
          <DropdownMenu>
            <DropdownMenuTrigger
              aria-label={`Actions for ${name}`}
              onClick={(event) => event.stopPropagation()}
              onKeyDown={(event) => event.stopPropagation()}
              className="mr-0.5 shrink-0 rounded p-0.5 text-ink-faint opacity-0 group-hover:opacity-100 hover:text-ink focus:opacity-100 data-[state=open]:opacity-100"
            >
              <MoreHorizontal className="size-3.5" />
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" onClick={(event) => event.stopPropagation()}>
              <DropdownMenuItem onSelect={() => onQuery(name)}>
                <SquareTerminal />
                Query this table
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        )}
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
