// What the sidebar's views share: the search rule, and what stands in for an empty list.
import { Loader2 } from "lucide-react";
import { cn } from "@/lib/utils";

/** Rows whose lower-cased text contains the lower-cased search; a blank search keeps all. */
export function matchesSearch(text: string, search: string): boolean {
  const needle = search.trim().toLowerCase();
  return needle === "" || text.toLowerCase().includes(needle);
}

/** Stands in for a list on its way. */
export function Spinner() {
  return (
    <div className="flex justify-center py-4 text-ink-faint">
      <Loader2 className="size-4 animate-spin" aria-label="Loading" />
    </div>
  );
}

/** A line in place of a list: why it is empty, or what went wrong. */
export function Note({ children, className }: { children: React.ReactNode; className?: string }) {
  return <div className={cn("px-2 py-3 text-center text-[12px] text-ink-faint", className)}>{children}</div>;
}
