import { Maximize2 } from "lucide-react";
import {
  binaryBytes,
  cutText,
  fullValue,
  hexPreview,
  isTruthyCell,
  looksBinary,
  numberText,
  splitDateTime,
  uuidText,
  valueText,
  type ColumnType,
  type FullValue,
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
  /** How the column's binary values travel, when its declared type says it holds bytes. */
  encoding?: "base64" | "raw" | null;
  onExpand: (value: FullValue) => void;
}

/**
 * One cell's content, by the first rule that fits: NULL, boolean, bytes, uuid, date, number,
 * text (JSON included). Whatever is shown shortened can be opened whole.
 */
export function CellContent({ value, type, look, encoding = null, onExpand }: CellContentProps) {
  if (value === null || value === undefined) {
    return <span className="rounded bg-surface-muted px-1 py-px font-mono text-[10px] text-ink-ghost italic">NULL</span>;
  }
  if (type === "boolean") {
    const truthy = isTruthyCell(value);
    return (
      <span
        className={cn(
          "rounded border px-1.5 py-px font-mono text-[11px]",
          truthy
            ? "border-[#86efac] bg-[#f0fdf4] text-[#16a34a] dark:border-[#166534] dark:bg-[#052e16] dark:text-[#4ade80]"
            : "border-[#fca5a5] bg-[#fef2f2] text-[#dc2626] dark:border-[#7f1d1d] dark:bg-[#2a0f0f] dark:text-[#f87171]",
        )}
      >
        {truthy ? "true" : "false"}
      </span>
    );
  }
  const expand = () => onExpand(fullValue(value, type, encoding));
  const text = valueText(value);
  if (type === "binary" || (typeof value === "string" && looksBinary(value))) {
    return (
      <span className="flex items-center gap-1">
        <span className="font-mono whitespace-nowrap text-ink-soft" data-cell="binary">
          {hexPreview(binaryBytes(value, encoding ?? "raw"))}
        </span>
        <ExpandButton onClick={expand} />
      </span>
    );
  }
  if (type === "uuid") {
    const uuid = uuidText(value);
    return (
      <span className="flex items-center gap-1">
        <span className="truncate font-mono text-[12px] whitespace-nowrap text-[#7c7cdb]" title={uuid} data-cell="uuid">
          {uuid}
        </span>
        <ExpandButton onClick={expand} />
      </span>
    );
  }
  if (type === "datetime") {
    const { date, time } = splitDateTime(text);
    return (
      <span className="font-mono whitespace-nowrap">
        {date}
        {time !== null && <span className="ml-1 text-ink-faint">{time}</span>}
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
  if (cut === null && typeof value !== "object") return <span className="whitespace-pre">{text}</span>;
  return (
    <span className="flex items-center gap-1">
      <span className={cn("truncate whitespace-pre", type === "json" && "font-mono text-[12px]")} style={{ maxWidth: look.maxWidth }}>
        {cut === null ? text : `${cut}…`}
      </span>
      <ExpandButton onClick={expand} />
    </span>
  );
}

// Made once: the same element every time lets React pass over the icon when a cell changes.
const EXPAND_ICON = <Maximize2 className="size-3" />;

function ExpandButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Show full value"
      title="Show full value"
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className="flex size-4 shrink-0 items-center justify-center rounded text-ink-soft opacity-0 group-hover/cell:opacity-100 hover:bg-line focus-visible:opacity-100"
    >
      {EXPAND_ICON}
    </button>
  );
}
