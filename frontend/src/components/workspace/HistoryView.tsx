import { Sparkles } from "lucide-react";
import { cn } from "@/lib/utils";
import type { ChatTab } from "@/lib/workspaceTabs";
import { Note, matchesSearch } from "./SidebarNotes";

/** The open chat tabs, found by label or by what was said in them. */
export function HistoryView(props: {
  chats: ChatTab[];
  texts: Readonly<Record<string, string>>;
  activeId: string;
  search: string;
  onActivate: (id: string) => void;
}) {
  if (props.chats.length === 0) return <Note>No sessions yet</Note>;
  const visible = props.chats.filter(
    (chat) => matchesSearch(chat.label, props.search) || matchesSearch(props.texts[chat.id] ?? "", props.search),
  );
  if (visible.length === 0) return <Note>No sessions match your search</Note>;
  return (
    <ul data-testid="history-list" className="space-y-0.5">
      {visible.map((chat) => {
        const active = chat.id === props.activeId;
        return (
          <li key={chat.id}>
            <button
              type="button"
              aria-current={active ? "true" : undefined}
              onClick={() => props.onActivate(chat.id)}
              className={cn(
                "flex h-7 w-full items-center gap-1.5 rounded-md border px-2 text-left text-[12px]",
                active ? "border-line bg-surface text-ink" : "border-transparent text-ink-soft hover:bg-surface-strong",
              )}
            >
              <Sparkles className="size-3.5 shrink-0 text-primary" />
              <span className="truncate">{chat.label}</span>
              {active && <span className="ml-auto size-1.5 shrink-0 rounded-full bg-primary" />}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
