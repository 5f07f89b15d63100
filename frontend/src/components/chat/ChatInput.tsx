import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { Database, Send, Square, Table2 } from "lucide-react";
import { cn } from "@/lib/utils";
import { highlightSegments, inputKeyAction, insertMention, mentionQuery, mentionedTables, suggestTables } from "@/lib/chat/mentions";

export interface ChatInputProps {
  value: string;
  onChange: (value: string) => void;
  tables: readonly string[];
  busy: boolean;
  onSubmit: (text: string, contextTables: string[]) => void;
  /** Stops the running turn: the Stop button that stands in for Send, or Escape. */
  onStop?: () => void;
  /** The model button, drawn in the box's corner beside the send button. */
  modelButton: React.ReactNode;
  /** Controls drawn at the left of the box's bottom row. */
  options?: React.ReactNode;
}

const MIN_HEIGHT = 56;
const MAX_HEIGHT = 120;

/** The question box: @table mentions with their autocomplete, highlight and context pills. */
export function ChatInput({ value, onChange, tables, busy, onSubmit, onStop, modelButton, options }: ChatInputProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [highlighted, setHighlighted] = useState(-1);
  const mentioned = mentionedTables(value, tables);
  const pills = [...new Set(mentioned)];

  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    if (!busy) field.current?.focus();
  }, [busy]);

  // Grow with the content between the two heights.
  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = "0px";
    element.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, element.scrollHeight))}px`;
  }, [value]);

  const closeSuggestions = () => {
    setSuggestions([]);
    setHighlighted(-1);
  };

  const update = (text: string, cursor: number) => {
    onChange(text);
    const query = mentionQuery(text.slice(0, cursor));
    if (query !== null && tables.length > 0) {
      setSuggestions(suggestTables(query, tables));
      setHighlighted(-1);
    } else {
      closeSuggestions();
    }
  };

  const choose = (table: string) => {
    const element = field.current;
    const cursor = element?.selectionStart ?? value.length;
    const inserted = insertMention(value, cursor, table);
    closeSuggestions();
    if (!inserted) return;
    onChange(inserted.text);
    requestAnimationFrame(() => {
      element?.focus();
      element?.setSelectionRange(inserted.cursor, inserted.cursor);
    });
  };

  const submit = () => {
    if (busy || value.trim() === "") return;
    onSubmit(value, mentioned);
    onChange("");
    closeSuggestions();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (busy && event.key === "Escape" && suggestions.length === 0) {
      event.preventDefault();
      onStop?.();
      return;
    }
    const action = inputKeyAction(event, suggestions.length, highlighted);
    if (action.kind === "none") return;
    event.preventDefault();
    switch (action.kind) {
      case "highlight":
        setHighlighted(action.index);
        break;
      case "insert":
        choose(suggestions[action.index]);
        break;
      case "close":
        closeSuggestions();
        break;
      case "submit":
        submit();
        break;
    }
  };

  return (
    <div className="relative">
      {pills.length > 0 && (
        <div className="mb-2 flex flex-wrap gap-1.5" data-testid="context-pills">
          {pills.map((table) => (
            <span key={table} className="inline-flex items-center gap-1 rounded-md border border-brand-line bg-brand-tint px-2 py-0.5 font-mono text-[11px] text-primary">
              <Table2 className="size-3" />
              {table}
            </span>
          ))}
        </div>
      )}
      {suggestions.length > 0 && (
        <div role="listbox" className="absolute bottom-full left-0 z-20 mb-1 min-w-[220px] rounded-lg border border-line bg-surface p-1 shadow-lg">
          {suggestions.map((table, index) => (
            <div
              key={table}
              role="option"
              aria-selected={index === highlighted}
              onMouseDown={(event) => {
                event.preventDefault();
                choose(table);
              }}
              className={cn(
                "flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 font-mono text-xs text-ink",
                index === highlighted ? "bg-brand-tint text-primary" : "hover:bg-surface-hover",
              )}
            >
              <Database className="size-3.5 text-ink-faint" />
              {table}
            </div>
          ))}
        </div>
      )}
      <div className="rounded-2xl border border-line bg-surface shadow-sm focus-within:border-primary/50">
        <div className="relative">
          <div
            ref={backdrop}
            aria-hidden
            className="pointer-events-none absolute inset-0 overflow-hidden px-4 pt-3 pb-1 text-sm break-words whitespace-pre-wrap text-ink"
          >
            {highlightSegments(value, tables).map((segment, index) =>
              segment.mention ? (
                <mark key={index} className="rounded-[3px] bg-primary/12 text-primary">
                  {segment.text}
                </mark>
              ) : (
                <span key={index}>{segment.text}</span>
              ),
            )}
            {"\u200b"}
          </div>
          {value === "" && (
            <div className="pointer-events-none absolute inset-0 px-4 pt-3 text-sm text-ink-faint">
              Ask about your database… use @ to include table schemas
            </div>
          )}
          <textarea
            ref={field}
            rows={1}
            value={value}
            // Read-only rather than disabled while a turn runs: the field keeps the focus, so
            // Escape can stop the turn.
            readOnly={busy}
            aria-busy={busy}
            aria-label="Message"
            onChange={(event) => update(event.target.value, event.target.selectionStart)}
            onKeyDown={onKeyDown}
            onScroll={(event) => {
              if (backdrop.current) backdrop.current.scrollTop = event.currentTarget.scrollTop;
            }}
            className="relative block w-full resize-none bg-transparent px-4 pt-3 pb-1 text-sm break-words whitespace-pre-wrap text-transparent caret-ink outline-none read-only:cursor-not-allowed"
            style={{ minHeight: MIN_HEIGHT, maxHeight: MAX_HEIGHT }}
          />
        </div>
        <div className="flex items-center justify-end gap-1 px-2 pb-2">
          {options && <div className="mr-auto flex min-w-0 items-center pl-2">{options}</div>}
          {modelButton}
          {busy ? (
            <button
              type="button"
              aria-label="Stop"
              title="Stop (Esc)"
              onClick={onStop}
              className="flex size-8 items-center justify-center rounded-lg bg-ink text-surface hover:opacity-85"
            >
              <Square className="size-3.5 fill-current" />
            </button>
          ) : (
            <button
              type="button"
              aria-label="Send"
              disabled={value.trim() === ""}
              onClick={submit}
              className="flex size-8 items-center justify-center rounded-lg bg-primary text-white hover:bg-[#4f4fc0] disabled:opacity-40"
            >
              <Send className="size-4" />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
