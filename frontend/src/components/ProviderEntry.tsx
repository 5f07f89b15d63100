import { CheckCircle2, Eye, EyeOff } from "lucide-react";

// Pieces shared by the provider entries in Settings and the custom server's entry.

/** The green "Configured" mark of an entry whose key or server is set up. */
export function ConfiguredBadge() {
  return (
    <span className="flex shrink-0 items-center gap-1 text-xs font-medium text-[#16a34a]">
      <CheckCircle2 className="size-3.5" />
      Configured
    </span>
  );
}

/** The eye button inside a key field that shows or hides what was typed. */
export function RevealKeyButton({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      aria-label={shown ? "Hide key" : "Show key"}
      onClick={onToggle}
      className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-1 text-muted-foreground hover:text-foreground"
    >
      {shown ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
    </button>
  );
}
