import { Maximize2 } from "lucide-react";
import {
  cutText,
  isTruthyCell,
  numberText,
  shortUuid,
  splitDateTime,
  valueText,
  type ColumnType,
} from "@/lib/cells";
import { cn } from "@/lib/utils";

/** How one grid shows long texts and numbers (the table viewer and chat tables differ). */
export interface GridLook {
  cutLength: number;
  maxWidth: number;
  numberTextSize: number;
}

export const TABLE_VIEWER_LOOK: GridLook = { cutLength: 36, maxWidth: 180, numberTextSize: 12 };
export const CHAT_TABLE_LOOK: GridLook = { cutLength: 40, maxWidth: 200, numberTextSize: 13 };

export interface CellContentProps {
  value: unknown;
  type: ColumnType;
  look: GridLook;
  onExpand: (text: string) => void;
}

/** One cell's content, by the first rule that fits: NULL, boolean, uuid, date, number, text. */
export function CellContent({ value, type, look, onExpand }: CellContentProps) {
  if (value === null || value === undefined) {
    return (
      <span className="rounded bg-[#f0f0f8] px-1 py-px font-mono text-[10px] text-[#b0b0c0] italic">NULL</span>
    );
  }
  if (type === "boolean") {
    const truthy = isTruthyCell(value);
    return (
      <span
        className={cn(
          "rounded border px-1.5 py-px font-mono text-[11px]",
          truthy ? "border-[#86efac] bg-[#f0fdf4] text-[#16a34a]" : "border-[#fca5a5] bg-[#fef2f2] text-[#dc2626]",
        )}
      >
        {truthy ? "true" : "false"}
      </span>
    );
  }
  const text = valueText(value);
  if (type === "uuid") {
    return <span className="font-mono text-[#7c7cdb]">{shortUuid(text)}</span>;
  }
  if (type === "datetime") {
    const { date, time } = splitDateTime(text);
    return (
      <span className="font-mono whitespace-nowrap">
        {date}
        {time !== null && <span className="ml-1 text-[#9898a6]">{time}</span>}
      </span>
    );
  }
  if (type === "number") {
    return (
      <span className="block text-right font-mono tabular-nums" style={{ fontSize: look.numberTextSize }}>
        {numberText(value)}
      </span>
    );
  }
  const cut = cutText(text, look.cutLength);
  if (cut === null) return <span className="whitespace-pre">{text}</span>;
  return (
    <span className="flex items-center gap-1">
      <span className="truncate whitespace-pre" style={{ maxWidth: look.maxWidth }}>
        {cut}…
      </span>
      <button
        type="button"
        aria-label="Show full value"
        title="Show full value"
        onClick={(event) => {
          event.stopPropagation();
          onExpand(text);
        }}
        className="invisible flex size-4 shrink-0 items-center justify-center rounded text-[#6b6b7a] group-hover/cell:visible hover:bg-[#e4e4ec]"
      >
        <Maximize2 className="size-3" />
      </button>
    </span>
  );
}
