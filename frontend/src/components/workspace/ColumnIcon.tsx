import { Calendar, Hash, KeyRound, ToggleLeft, Type } from "lucide-react";
import { colTypeIcon, type ColTypeIcon } from "@/lib/columnTypes";

export const COL_TYPE_ICONS: Record<ColTypeIcon, typeof Hash> = {
  hash: Hash,
  letter: Type,
  toggle: ToggleLeft,
  calendar: Calendar,
};

/** A column's icon: its declared type's, or an amber key for a primary-key column. */
export function ColumnIcon({ type, isPrimaryKey }: { type: string; isPrimaryKey: boolean }) {
  if (isPrimaryKey) {
    return <KeyRound data-icon="key" className="size-3 shrink-0 text-[#f59e0b]" />;
  }
  const kind = colTypeIcon(type);
  const Icon = COL_TYPE_ICONS[kind];
  return <Icon data-icon={kind} className="size-3 shrink-0 text-ink-faint" />;
}
