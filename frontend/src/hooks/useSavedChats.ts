import { useCallback, useEffect, useState } from "react";
import { deleteSavedChat, listSavedChats, type SavedChatSummary } from "@/lib/bridge";

export interface SavedChats {
  chats: SavedChatSummary[];
  /** Deletes one saved chat; the list is read again when the backend confirms. */
  remove: (id: string) => Promise<void>;
}

/**
 * The connection's saved chats whose label or messages match the search (the backend
 * filters), read again whenever the search or `version` moves on and after each delete. An
 * answer to an older reading never overwrites a newer one.
 */
export function useSavedChats(connectionId: number, search: string, version: number): SavedChats {
  const [chats, setChats] = useState<SavedChatSummary[]>([]);
  const [deleted, setDeleted] = useState(0);

  useEffect(() => {
    let current = true;
    void listSavedChats(connectionId, search.trim()).then((found) => {
      if (current) setChats(found);
    });
    return () => {
      current = false;
    };
  }, [connectionId, search, version, deleted]);

  const remove = useCallback(async (id: string) => {
    if (await deleteSavedChat(id)) setDeleted((count) => count + 1);
  }, []);

  return { chats, remove };
}
