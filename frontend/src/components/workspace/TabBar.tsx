import { useCallback, useEffect, useRef, useState } from "react";
import { ChevronDown, Plus, Sparkles, SquareTerminal, Table2, X } from "lucide-react";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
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

const MIDDLE_BUTTON = 1;

const TAB_ICONS = { chat: Sparkles, table: Table2, query: SquareTerminal } as const;

/**
 * The workspace's tabs. The active one is always scrolled into view; when they do not all
 * fit, a button lists every tab. A middle click closes a tab, as in a browser.
 */
export function TabBar({ tabs, activeId, onTabClick, onTabClose, onNewTab, waiting }: TabBarProps) {
  const closable = tabs.length > 1;
  const strip = useRef<HTMLDivElement>(null);
  const overflowing = useOverflow(strip, tabs.length);

  useEffect(() => {
    const active = strip.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    active?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [activeId, tabs.length]);

  return (
    <div className="flex h-9 shrink-0 items-stretch border-b border-line bg-surface-muted">
      <div
        ref={strip}
        role="tablist"
        className="flex min-w-0 flex-1 items-stretch overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        {tabs.map((tab) => {
          const active = tab.id === activeId;
          const Icon = TAB_ICONS[tab.type];
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={active}
              data-tab-type={tab.type}
              title={tab.label}
              tabIndex={0}
              onClick={() => onTabClick(tab.id)}
              onMouseDown={(event) => {
                // No autoscroll cursor: the middle button closes.
                if (event.button === MIDDLE_BUTTON) event.preventDefault();
              }}
              onAuxClick={(event) => {
                if (event.button !== MIDDLE_BUTTON || !closable) return;
                event.preventDefault();
                onTabClose(tab.id);
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === " ") onTabClick(tab.id);
              }}
              className={cn(
                "group relative flex max-w-[180px] shrink-0 cursor-pointer items-center gap-1.5 border-r border-line px-3 text-[12px] select-none",
                active ? "bg-surface text-ink" : "text-ink-soft hover:bg-surface-hover hover:text-ink",
              )}
            >
              {active && <span className="absolute inset-x-0 top-0 h-0.5 bg-primary" />}
              <Icon className={cn("size-3.5 shrink-0", active && "text-primary")} />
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
                    "flex size-4 shrink-0 items-center justify-center rounded hover:bg-line hover:opacity-100",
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
      {overflowing && <AllTabsMenu tabs={tabs} activeId={activeId} onTabClick={onTabClick} />}
      <button
        type="button"
        title="New session"
        aria-label="New session"
        onClick={onNewTab}
        className="flex w-9 shrink-0 items-center justify-center border-l border-line text-ink-soft hover:bg-surface-hover hover:text-ink"
      >
        <Plus className="size-4" />
      </button>
    </div>
  );
}

function AllTabsMenu({ tabs, activeId, onTabClick }: Pick<TabBarProps, "tabs" | "activeId" | "onTabClick">) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        title="All tabs"
        aria-label="All tabs"
        className="flex w-8 shrink-0 items-center justify-center border-l border-line text-ink-soft hover:bg-surface-hover hover:text-ink"
      >
        <ChevronDown className="size-4" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="max-h-[60vh] overflow-y-auto">
        {tabs.map((tab) => {
          const Icon = TAB_ICONS[tab.type];
          return (
            <DropdownMenuItem
              key={tab.id}
              onSelect={() => onTabClick(tab.id)}
              className={cn("max-w-[280px] text-[12px]", tab.id === activeId && "font-semibold text-primary")}
            >
              <Icon className="size-3.5 shrink-0" />
              <span className="truncate">{tab.label}</span>
            </DropdownMenuItem>
          );
        })}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** Whether the element's content is wider than the element, followed as either changes size. */
function useOverflow(element: React.RefObject<HTMLElement>, contentKey: unknown): boolean {
  const [overflowing, setOverflowing] = useState(false);
  const measure = useCallback(() => {
    const box = element.current;
    if (box) setOverflowing(box.scrollWidth > box.clientWidth + 1);
  }, [element]);
  useEffect(() => {
    measure();
    const box = element.current;
    if (!box) return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [measure, element, contentKey]);
  return overflowing;
}
