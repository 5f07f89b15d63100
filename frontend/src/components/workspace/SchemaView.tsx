import { useState } from "react";
import { ChevronRight, Eye, Loader2, MoreHorizontal, SquareTerminal, Table2 } from "lucide-react";
import { useTableColumns } from "@/hooks/useTables";
import type { DbObject } from "@/lib/bridge";
import { shortenType } from "@/lib/columnTypes";
import { groupObjects, isQualified, type ListedObject, type SchemaGroup } from "@/lib/dbObjects";
import { cn } from "@/lib/utils";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { ColumnIcon } from "./ColumnIcon";
import { Note, Spinner, matchesSearch } from "./SidebarNotes";

interface RowActions {
  sessionId: string | null;
  onOpenTable: (name: string) => void;
  /** Opens a query tab on the table, its schema given when its name needs one; without it a table has no menu. */
  onQueryTable?: (name: string, schema?: string) => void;
}

/**
 * The session's tables and views, filtered by the search, each of which opens and folds out
 * its columns. With one schema and no views this is the plain table list; views come under a
 * heading of their own, and several schemas each under a heading that folds.
 */
export function SchemaView(
  props: RowActions & {
    /** Shown instead of the tables when there is no session to list them. */
    connectFailure: React.ReactNode;
    objects: DbObject[];
    /** The connection's type, which decides how names outside the default schema read. */
    dbType?: string;
    loading: boolean;
    error: string | null;
    search: string;
  },
) {
  const { objects, search } = props;
  const dbType = props.dbType ?? "";
  const actions: RowActions = { sessionId: props.sessionId, onOpenTable: props.onOpenTable, onQueryTable: props.onQueryTable };
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  if (props.connectFailure) return props.connectFailure;
  if (props.loading) return <Spinner />;
  if (props.error) return <Note className="text-[#dc2626]">{props.error}</Note>;
  const groups = groupObjects(objects, dbType)
    .map((group) => {
      const keep = (object: ListedObject) => matchesSearch(object.ref, search);
      return { ...group, tables: group.tables.filter(keep), views: group.views.filter(keep) };
    })
    .filter((group) => group.tables.length + group.views.length > 0);
  if (groups.length === 0) {
    return <Note>{search !== "" ? "No tables match your search" : "No tables found"}</Note>;
  }
  const toggle = (schema: string) =>
    setFolded((current) => {
      const next = new Set(current);
      if (!next.delete(schema)) next.add(schema);
      return next;
    });
  // Several schemas only ever come from PostgreSQL; a single one needs no heading.
  if (groups.length === 1 && !isQualified(groups[0].schema, dbType)) return <GroupLists group={groups[0]} {...actions} />;
  return (
    <div data-testid="schema-groups">
      {groups.map((group) => (
        <SchemaSection
          key={group.schema}
          group={group}
          open={!folded.has(group.schema)}
          onToggle={() => toggle(group.schema)}
          actions={actions}
          dbType={dbType}
        />
      ))}
    </div>
  );
}

/** One schema's heading, which folds its tables and views away. */
function SchemaSection({
  group,
  open,
  onToggle,
  actions,
  dbType,
}: {
  group: SchemaGroup;
  open: boolean;
  onToggle: () => void;
  actions: RowActions;
  dbType: string;
}) {
  const count = group.tables.length + group.views.length;
  return (
    <section data-schema={group.schema} className="mb-1">
      <button
        type="button"
        aria-expanded={open}
        aria-label={`Schema ${group.schema}`}
        onClick={onToggle}
        className="flex h-6 w-full items-center gap-1 rounded-md px-1 text-[11px] font-semibold tracking-wide text-ink-soft hover:bg-surface-strong hover:text-ink"
      >
        <ChevronRight className={cn("size-3.5 shrink-0 transition-transform", open && "rotate-90")} />
        <span className="min-w-0 flex-1 truncate text-left font-mono">{group.schema}</span>
        <span className="shrink-0 pr-1 text-[10px] font-normal text-ink-faint">{count}</span>
      </button>
      {open && (
        <div className="ml-[9px] border-l border-line pl-1">
          <GroupLists group={group} {...actions} showNames={isQualified(group.schema, dbType)} />
        </div>
      )}
    </section>
  );
}

/** A schema's tables, then its views under their heading. */
function GroupLists({ group, showNames, ...actions }: RowActions & { group: SchemaGroup; showNames?: boolean }) {
  const row = (object: ListedObject) => (
    <TableRow
      key={object.ref}
      sessionId={actions.sessionId}
      object={object}
      // Under its schema's heading a qualified name shows without the schema.
      label={showNames ? object.name : object.ref}
      onOpen={actions.onOpenTable}
      onQuery={actions.onQueryTable}
    />
  );
  return (
    <>
      {group.tables.length > 0 && <ul data-testid="table-list">{group.tables.map(row)}</ul>}
      {group.views.length > 0 && (
        <>
          <div className="mt-1 flex h-6 items-center px-1.5 text-[10px] font-semibold tracking-wider text-ink-faint uppercase">
            Views
          </div>
          <ul data-testid="view-list">{group.views.map(row)}</ul>
        </>
      )}
    </>
  );
}

/**
 * One table or view: a click opens it, the chevron folds its columns open or closed. The columns are
 * asked for the first time the row opens and kept for as long as the row exists; a failed
 * load reads as no columns and is not tried again.
 */
function TableRow({
  sessionId,
  object,
  label,
  onOpen,
  onQuery,
}: {
  sessionId: string | null;
  object: ListedObject;
  label: string;
  onOpen: (name: string) => void;
  onQuery?: (name: string, schema?: string) => void;
}) {
  const name = object.ref;
  const Icon = object.kind === "view" || object.kind === "materialized view" ? Eye : Table2;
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
        <Icon className="size-3.5 shrink-0 text-ink-soft" aria-label={object.kind === "table" ? undefined : object.kind} />
        <span className="min-w-0 flex-1 truncate font-mono text-[13px]">{label}</span>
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
              <DropdownMenuItem onSelect={() => (name === object.name ? onQuery(name) : onQuery(object.name, object.schema))}>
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
