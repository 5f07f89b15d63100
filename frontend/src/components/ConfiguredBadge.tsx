import { CheckCircle2 } from "lucide-react";

// The green "Configured" mark of a provider entry in Settings.
export function ConfiguredBadge() {
  return (
    <span className="flex shrink-0 items-center gap-1 text-xs font-medium text-[#16a34a]">
      <CheckCircle2 className="size-3.5" />
      Configured
    </span>
  );
}
