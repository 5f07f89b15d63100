import { ArrowDown, ArrowUp } from "lucide-react";
import type { ColumnMeta } from "@/lib/bridge";
import type { ColumnType } from "@/lib/cells";
import { shortenType } from "@/lib/columnTypes";
import type { SortDir } from "@/lib/paging";
import { cn } from "@/lib/utils";
import { TYPE_MARKERS, TypeChip } from "./TypeChip";

/**
 * A table viewer column's title: its name with a PK mark and the sort arrow, its declared
 * type below, and a chip of its shown type (on the right of right-aligned number columns).
 */
export function ViewerColumnTitle({ column, type, sortDir }: { column: ColumnMeta; type: ColumnType; sortDir: SortDir | null }) {
  const numeric = type === "number";
  const SortIcon = sortDir === "asc" ? ArrowUp : ArrowDown;
  return (
    <div className={cn("flex items-center gap-1.5", numeric && "justify-end")}>
      {!numeric && <TypeChip type={type} />}
      <div className={cn("flex flex-col", numeric && "items-end")}>
        <span className="flex items-center gap-1 text-[12px]">
          {column.name}
          {column.isPrimaryKey && <span className="text-[9px] font-bold text-[#d97706]">PK</span>}
          {sortDir && <SortIcon className="size-3" aria-label={sortDir === "asc" ? "sorted ascending" : "sorted descending"} />}
        </span>
        <span className="text-[10px] font-normal text-ink-faint">{shortenType(column.type)}</span>
      </div>
      {numeric && <TypeChip type={type} />}
    </div>
  );
}

/** A chat result column's title: the type's icon, the name and the sort arrow, the type's label below. */
export function ResultColumnTitle({ name, type, sortDir }: { name: string; type: ColumnType; sortDir: SortDir | null }) {
  const marker = TYPE_MARKERS[type];
  const Icon = marker.icon;
  return (
    <>
      <div className="flex items-center gap-1">
        <Icon className="size-3" style={{ color: marker.iconColor }} />
        <span className="font-mono">{name}</span>
        {sortDir && (sortDir === "asc" ? <ArrowUp className="size-3" /> : <ArrowDown className="size-3" />)}
      </div>
      <div className="text-[9px] font-normal tracking-wide text-ink-faint uppercase">{marker.label}</div>
    </>
  );
}
