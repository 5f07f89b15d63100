import { Plus, Sparkles, Table2, X } from "lucide-react";
import type { AppTab } from "@/lib/workspaceTabs";
import { cn } from "@/lib/utils";

export interface TabBarProps {
  tabs: AppTab[];
  activeId: string;
  onTabClick: (id: string) => void;
  onTabClose: (id: string) => void;
  onNewTab: () => void;
  /** The tabs whose chat waits for the user's approval: each gets a badge. */
  waiting?: ReadonlySet<string>;
}

export function TabBar({ tabs, activeId, onTabClick, onTabClose, onNewTab, waiting }: TabBarProps) {
  const closable = tabs.length > 1;
  return (
    <div className="flex h-9 shrink-0 items-stretch border-b border-[#e4e4ec] bg-[#f0f0f6]">
      <div role="tablist" className="flex min-w-0 flex-1 items-stretch overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
        {tabs.map((tab) => {
          const active = tab.id === activeId;
          const Icon = tab.type === "chat" ? Sparkles : Table2;
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={active}
              data-tab-type={tab.type}
              title={tab.label}
              tabIndex={0}
              onClick={() => onTabClick(tab.id)}
              onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === " ") onTabClick(tab.id);
              }}
              className={cn(
                "group relative flex max-w-[180px] shrink-0 cursor-pointer items-center gap-1.5 border-r border-[#e4e4ec] px-3 text-[12px] select-none",
                active ? "bg-white text-[#111118]" : "text-[#6b6b7a] hover:bg-[#f5f5f9] hover:text-[#111118]",
              )}
            >
              {active && <span className="absolute inset-x-0 top-0 h-0.5 bg-[#5b5bd6]" />}
              <Icon className={cn("size-3.5 shrink-0", active && "text-[#5b5bd6]")} />
              <span className="truncate">{tab.label}</span>
              {waiting?.has(tab.id) && (
                <span
                  role="status"
                  aria-label="Waiting for approval"
                  title="Waiting for approval"
                  data-testid="approval-badge"
                  className="size-2 shrink-0 rounded-full bg-amber-500 ring-2 ring-amber-500/25"
                />
              )}
              {closable && (
                <button
                  type="button"
                  title="Close tab"
                  aria-label={`Close ${tab.label}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    onTabClose(tab.id);
                  }}
                  className={cn(
                    "flex size-4 shrink-0 items-center justify-center rounded hover:bg-[#e4e4ec] hover:opacity-100",
                    active ? "opacity-60" : "opacity-0 group-hover:opacity-60",
                  )}
                >
                  <X className="size-3" />
                </button>
              )}
            </div>
          );
        })}
      </div>
      <button
        type="button"
        title="New session"
        aria-label="New session"
        onClick={onNewTab}
        className="flex w-9 shrink-0 items-center justify-center border-l border-[#e4e4ec] text-[#6b6b7a] hover:bg-[#f5f5f9] hover:text-[#111118]"
      >
        <Plus className="size-4" />
      </button>
    </div>
  );
}
