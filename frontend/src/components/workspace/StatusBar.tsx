import { dbTypeLabel } from "./status";

/** The accent strip along the window's foot: engine and connection name. */
export function StatusBar({ type, name }: { type: string; name: string }) {
  return (
    <footer
      data-testid="status-bar"
      className="flex h-6 shrink-0 items-center gap-1.5 bg-[#5b5bd6] px-3 text-[10px] text-white"
    >
      <span>{dbTypeLabel(type)}</span>
      <span aria-hidden="true">·</span>
      <span className="truncate">{name}</span>
    </footer>
  );
}
