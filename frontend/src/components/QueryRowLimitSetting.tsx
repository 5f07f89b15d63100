import { useEffect, useState } from "react";
import { groupDigits } from "@/lib/cells";
import { DEFAULT_ROW_LIMIT, parseRowLimit, readRowLimit, storeRowLimit } from "@/lib/query/rowLimit";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";

/**
 * The query editor's row limit, read each time the settings open and kept as soon as a
 * valid number is typed; an invalid one is named and not kept.
 */
export function QueryRowLimitSetting({ open }: { open: boolean }) {
  const [text, setText] = useState(() => String(readRowLimit()));
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    setText(String(readRowLimit()));
    setError(null);
  }, [open]);

  const change = (value: string) => {
    setText(value);
    const parsed = parseRowLimit(value);
    if ("value" in parsed) {
      storeRowLimit(parsed.value);
      setError(null);
    } else {
      setError(parsed.error);
    }
  };

  return (
    <section aria-label="Query editor" className="grid gap-2">
      <Label htmlFor="query-row-limit">Query row limit</Label>
      <Input
        id="query-row-limit"
        inputMode="numeric"
        className="w-40 font-mono"
        value={text}
        aria-invalid={error !== null}
        aria-describedby="query-row-limit-hint"
        onChange={(event) => change(event.target.value)}
      />
      <p id="query-row-limit-hint" className={error ? "text-xs text-destructive" : "text-xs text-muted-foreground"}>
        {error ?? `The most rows one statement of the query editor reads (default ${groupDigits(DEFAULT_ROW_LIMIT)}).`}
      </p>
    </section>
  );
}
