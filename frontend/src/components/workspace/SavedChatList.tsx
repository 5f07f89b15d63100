import { History } from "lucide-react";
import { useSavedChats } from "@/hooks/useSavedChats";
import { RowDeleteMenu } from "./RowDeleteMenu";

export interface SavedChatListProps {
  connectionId: number;
  search: string;
  /** Chats open in a tab are listed with the tabs, not again here. */
  openIds: ReadonlySet<string>;
  /** Moves on whenever a chat was saved, so the list is read again. */
  version: number;
  onOpen: (id: string) => void;
}

/** "Dec 15, 14:05" for a Unix time in milliseconds, in the user's locale and zone. */
export function formatSavedTime(millis: number): string {
  return new Date(millis).toLocaleString(undefined, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/**
 * The connection's saved chats, newest first, each with its time. The backend filters them
 * by label and message text; a row's menu deletes one.
 */
export function SavedChatList({ connectionId, search, openIds, version, onOpen }: SavedChatListProps) {
  const { chats, remove } = useSavedChats(connectionId, search, version);

  const visible = chats.filter((chat) => !openIds.has(chat.id));
  if (visible.length === 0) return null;
  return (
    <>
      <div className="px-2 pt-3 pb-1 text-[10px] font-semibold tracking-wide text-ink-faint uppercase">Saved chats</div>
      <ul data-testid="saved-chat-list" className="space-y-0.5">
        {visible.map((chat) => (
          <li key={chat.id} data-saved-chat-id={chat.id} className="group flex items-center rounded-md hover:bg-surface-strong">
            <button
              type="button"
              onClick={() => onOpen(chat.id)}
              className="flex min-w-0 flex-1 items-center gap-1.5 px-2 py-1 text-left text-[12px] text-ink-soft group-hover:text-ink"
            >
              <History className="size-3.5 shrink-0 text-ink-faint" />
              <span className="min-w-0 flex-1">
                <span className="block truncate">{chat.label}</span>
                <span className="block text-[10px] text-ink-faint">{formatSavedTime(chat.updatedAt)}</span>
              </span>
            </button>
            <RowDeleteMenu label={`Actions for ${chat.label}`} onDelete={() => void remove(chat.id)} />
          </li>
        ))}
      </ul>
    </>
  );
}
