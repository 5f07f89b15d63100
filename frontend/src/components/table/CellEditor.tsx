import { useState, type KeyboardEvent } from "react";
import type { ColumnMeta } from "@/lib/bridge";
import type { ColumnType } from "@/lib/cells";
import { editorKind, editorText, parseEdit, type EditorKind } from "@/lib/cellEditors";
import type { CellEdit } from "@/lib/tableEdits";
import { cn } from "@/lib/utils";

export interface CellEditorProps {
  column: ColumnMeta;
  type: ColumnType;
  value: unknown;
  onCommit: (edit: CellEdit) => void;
  onCancel: () => void;
}

const FIELD =
  "w-full rounded border border-primary bg-surface px-2 py-1 font-mono text-[12px] text-ink outline-none";

/**
 * The editor of one cell, fitting its type. Enter (or Tab) keeps the typed value as a
 * pending change, Escape leaves the cell as it was; Shift+Enter starts a new line in a long
 * text or JSON. "Set NULL" and "Set DEFAULT" are offered where the column allows them.
 */
export function CellEditor({ column, type, value, onCommit, onCancel }: CellEditorProps) {
  const kind = editorKind(type, value);
  const initial = editorText(kind, value);
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);

  const commit = () => {
    if (kind === "binary") return onCancel();
    // Left as it was, the cell keeps its own value rather than the text it was shown as.
    if (text === initial && value !== null && value !== undefined) return onCancel();
    const parsed = parseEdit(kind, text);
    if (!parsed.ok) {
      setError(parsed.error);
      return;
    }
    onCommit({ value: parsed.value });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    } else if (kind === "boolean") {
      // Enter presses the focused choice; Tab leaves the cell as it was.
      if (event.key === "Tab") {
        event.preventDefault();
        onCancel();
      }
    } else if ((event.key === "Enter" && !event.shiftKey) || event.key === "Tab") {
      event.preventDefault();
      commit();
    }
  };

  return (
    <div
      data-testid="cell-editor"
      data-kind={kind}
      className="flex w-max min-w-full max-w-[28rem] flex-col gap-1.5 rounded-md border border-line bg-surface p-1.5 shadow-lg"
      onKeyDown={onKeyDown}
    >
      <EditorField kind={kind} column={column} text={text} onText={(next) => (setText(next), setError(null))} onPick={(edit) => onCommit(edit)} />
      {error && (
        <p role="alert" className="px-0.5 text-[11px] text-[#dc2626] dark:text-red-300">
          {error}
        </p>
      )}
      <div className="flex items-center gap-1">
        {column.nullable && <EditorButton onClick={() => onCommit({ value: null })}>Set NULL</EditorButton>}
        {column.defaultValue !== null && <EditorButton onClick={() => onCommit({ default: true })}>Set DEFAULT</EditorButton>}
        <span className="flex-1" />
        <EditorButton onClick={onCancel}>Cancel</EditorButton>
        {kind !== "binary" && kind !== "boolean" && (
          <EditorButton primary onClick={commit}>
            OK
          </EditorButton>
        )}
      </div>
    </div>
  );
}

function EditorField({
  kind,
  column,
  text,
  onText,
  onPick,
}: {
  kind: EditorKind;
  column: ColumnMeta;
  text: string;
  onText: (text: string) => void;
  onPick: (edit: CellEdit) => void;
}) {
  const label = `Edit ${column.name}`;
  switch (kind) {
    case "boolean":
      return <BooleanChoice label={label} nullable={column.nullable} current={text} onPick={onPick} />;
    case "binary":
      return <p className="px-0.5 text-[11px] text-ink-soft">Binary data can be set to NULL or its default here.</p>;
    case "longText":
    case "json":
      return (
        <textarea
          aria-label={label}
          autoFocus
          rows={kind === "json" ? 8 : 5}
          value={text}
          onChange={(event) => onText(event.target.value)}
          className={cn(FIELD, "min-w-[22rem] resize-y")}
        />
      );
    default:
      return (
        <input
          aria-label={label}
          autoFocus
          inputMode={kind === "number" ? "decimal" : undefined}
          placeholder={kind === "datetime" ? "YYYY-MM-DD HH:MM:SS" : undefined}
          value={text}
          onChange={(event) => onText(event.target.value)}
          className={cn(FIELD, "min-w-[14rem]")}
        />
      );
  }
}

/** true, false and, for a nullable column, NULL: picking one keeps it. */
function BooleanChoice({
  label,
  nullable,
  current,
  onPick,
}: {
  label: string;
  nullable: boolean;
  current: string;
  onPick: (edit: CellEdit) => void;
}) {
  const choices: { text: string; value: boolean | null }[] = [
    { text: "true", value: true },
    { text: "false", value: false },
    ...(nullable ? [{ text: "NULL", value: null }] : []),
  ];
  const selected = current === "" ? "NULL" : current;
  return (
    <div role="radiogroup" aria-label={label} className="flex gap-1">
      {choices.map((choice, index) => (
        <button
          key={choice.text}
          type="button"
          role="radio"
          aria-checked={selected === choice.text}
          autoFocus={index === 0}
          onClick={() => onPick({ value: choice.value })}
          className={cn(
            "h-7 rounded border px-2.5 font-mono text-[12px]",
            selected === choice.text ? "border-primary bg-brand-tint text-primary" : "border-line text-ink-soft hover:bg-surface-hover",
          )}
        >
          {choice.text}
        </button>
      ))}
    </div>
  );
}

function EditorButton({ onClick, primary, children }: { onClick: () => void; primary?: boolean; children: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={cn(
        "h-6 rounded px-2 text-[11px] font-medium",
        primary ? "bg-primary text-white hover:bg-[#4f4fc0]" : "border border-line text-ink-soft hover:bg-surface-hover hover:text-ink",
      )}
    >
      {children}
    </button>
  );
}
