import { ENV_CONFIGS, type EnvLabel } from "@/lib/envLabels";
import { cn } from "@/lib/utils";

/** The coloured pill of an environment label; with `dot`, a 6 px dot in the label's colour. */
export function EnvPill({ label, dot = false, className }: { label: EnvLabel; dot?: boolean; className?: string }) {
  const config = ENV_CONFIGS[label];
  return (
    <span
      data-env-label={label}
      className={cn(
        "inline-flex shrink-0 items-center gap-1 rounded-full px-1.5 py-px text-[9px] leading-tight font-semibold",
        className,
      )}
      style={{ backgroundColor: config.bg, color: config.color }}
    >
      {dot && <span className="size-1.5 rounded-full" style={{ backgroundColor: config.color }} />}
      {config.label}
    </span>
  );
}
