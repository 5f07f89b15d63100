import { AlertCircle } from "lucide-react";

/** A failed call: its name and why it failed. */
export function ToolErrorPill({ name, text }: { name: string; text: string }) {
  return (
    <div className="inline-flex min-w-0 items-center gap-1.5 rounded-full bg-destructive/10 px-2.5 py-1 text-xs text-destructive" data-testid="tool-error">
      <AlertCircle className="size-3.5 shrink-0" />
      <span className="font-medium">{name}</span>
      <span className="truncate" title={text}>
        — {text}
      </span>
    </div>
  );
}
