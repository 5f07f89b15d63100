import { useState } from "react";
import { ChevronRight } from "lucide-react";
import { cn } from "@/lib/utils";

// Levels open at first; deeper lists and objects start folded, and a folded one lays out
// nothing inside it, so a large document opens as fast as a small one.
const OPEN_DEPTH = 2;
// Children laid out at a time in one list or object; the rest wait behind "Show more".
const CHILD_PAGE = 200;

type Entry = [key: string | null, value: unknown];

const isBranch = (value: unknown): value is object => typeof value === "object" && value !== null;

function entriesOf(value: object): Entry[] {
  return Array.isArray(value) ? value.map((item) => [null, item]) : Object.entries(value);
}

/** A JSON value pretty-printed, each list and object folding at its bracket. */
export function JsonTree({ value }: { value: unknown }) {
  return (
    <div role="tree" aria-label="JSON" className="font-mono text-[13px] leading-5">
      <JsonNode name={null} value={value} depth={0} last />
    </div>
  );
}

function JsonNode({ name, value, depth, last }: { name: string | null; value: unknown; depth: number; last: boolean }) {
  const [open, setOpen] = useState(depth < OPEN_DEPTH);
  const [limit, setLimit] = useState(CHILD_PAGE);
  const comma = last ? "" : ",";
  const label = name !== null && <span className="text-primary">{JSON.stringify(name)}: </span>;
  if (!isBranch(value)) {
    return (
      <div role="treeitem" className="pl-4 break-words whitespace-pre-wrap">
        {label}
        <Scalar value={value} />
        {comma}
      </div>
    );
  }
  const list = Array.isArray(value);
  const [opening, closing] = list ? ["[", "]"] : ["{", "}"];
  const entries = entriesOf(value);
  if (entries.length === 0) {
    return (
      <div role="treeitem" className="pl-4">
        {label}
        {opening}
        {closing}
        {comma}
      </div>
    );
  }
  const count = `${entries.length} ${list ? (entries.length === 1 ? "item" : "items") : entries.length === 1 ? "key" : "keys"}`;
  return (
    <div role="treeitem" aria-expanded={open}>
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className="flex items-start text-left hover:bg-surface-hover"
        aria-label={`${open ? "Fold" : "Unfold"} ${name ?? (list ? "list" : "object")}`}
      >
        <ChevronRight className={cn("mt-0.5 size-4 shrink-0 text-ink-faint transition-transform", open && "rotate-90")} />
        <span>
          {label}
          {opening}
          {!open && (
            <>
              <span className="text-ink-faint"> {count} </span>
              {closing}
              {comma}
            </>
          )}
        </span>
      </button>
      {open && (
        <>
          <div role="group" className="ml-2 border-l border-line pl-2">
            {entries.slice(0, limit).map(([key, child], index) => (
              <JsonNode key={key ?? index} name={key} value={child} depth={depth + 1} last={index === entries.length - 1} />
            ))}
            {entries.length > limit && (
              <button
                type="button"
                onClick={() => setLimit(limit + CHILD_PAGE)}
                className="pl-4 text-primary hover:underline"
              >
                Show more ({entries.length - limit} left)
              </button>
            )}
          </div>
          <div className="pl-4">
            {closing}
            {comma}
          </div>
        </>
      )}
    </div>
  );
}

function Scalar({ value }: { value: unknown }) {
  if (typeof value === "string") return <span className="text-[#16a34a] dark:text-[#4ade80]">{JSON.stringify(value)}</span>;
  if (typeof value === "number") return <span className="text-[#b45309] dark:text-[#fbbf24]">{String(value)}</span>;
  return <span className="text-[#6d28d9] dark:text-[#a78bfa]">{String(value)}</span>;
}
