import { Binary, Braces, Calendar, Hash, Link2, ToggleLeft, Type } from "lucide-react";
import type { ColumnType } from "@/lib/cells";

export interface TypeMarker {
  label: string;
  icon: typeof Hash;
  /** The chip's text and background in the table viewer. */
  chipColor: string;
  chipBackground: string;
  /** The icon's colour alone, in the chat's result tables. */
  iconColor: string;
}

export const TYPE_MARKERS: Record<ColumnType, TypeMarker> = {
  number: { label: "num", icon: Hash, chipColor: "#b45309", chipBackground: "#fef3c7", iconColor: "#f59e0b" },
  boolean: { label: "bool", icon: ToggleLeft, chipColor: "#6d28d9", chipBackground: "#ede9fe", iconColor: "#8b5cf6" },
  datetime: { label: "date", icon: Calendar, chipColor: "#0369a1", chipBackground: "#e0f2fe", iconColor: "#0ea5e9" },
  uuid: { label: "uuid", icon: Link2, chipColor: "#be185d", chipBackground: "#fce7f3", iconColor: "#ec4899" },
  json: { label: "json", icon: Braces, chipColor: "#047857", chipBackground: "#d1fae5", iconColor: "#10b981" },
  binary: { label: "bytes", icon: Binary, chipColor: "#475569", chipBackground: "#e2e8f0", iconColor: "#64748b" },
  text: { label: "text", icon: Type, chipColor: "#6b6b7a", chipBackground: "#f3f4f6", iconColor: "#9898a6" },
};

/** The table viewer's header chip: icon and label on the type's tint. */
export function TypeChip({ type }: { type: ColumnType }) {
  const { label, icon: Icon, chipColor, chipBackground } = TYPE_MARKERS[type];
  return (
    <span
      data-type={type}
      className="inline-flex shrink-0 items-center gap-0.5 rounded px-1 py-px text-[9px] font-semibold"
      style={{ color: chipColor, backgroundColor: chipBackground }}
    >
      <Icon className="size-2.5" />
      {label}
    </span>
  );
}
