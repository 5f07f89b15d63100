import { useCallback, useMemo, useState } from "react";
import { loadSavedChat, type SavedChat, type SavedQueryTab } from "@/lib/bridge";
import { chatSearchText, fromSavedChat } from "@/lib/chat/savedChat";
import {
  activateTab,
  activeTab,
  addChat,
  addQuery,
  chatTabs,
  closeTab,
  initialTabs,
  openSavedChat,
  openTable,
  queryTabs,
  restoreQueries,
  type ChatTab,
  type AppTab,
  type QueryTab,
  type TabsState,
} from "@/lib/workspaceTabs";
import { INITIAL_TABLE_VIEW, type TableView } from "@/components/table/tableView";

export interface WorkspaceTabs {
  tabs: TabsState;
  active: AppTab;
  openChats: ChatTab[];
  openQueries: QueryTab[];
  newChat: (initialInput?: string) => void;
  /** Opens a new query tab holding `sql`. */
  newQuery: (sql?: string) => void;
  /** Brings back the query tabs kept from an earlier visit. */
  restoreQueries: (kept: SavedQueryTab[]) => void;
  openTable: (name: string) => void;
  activate: (id: string) => void;
  close: (id: string) => void;
  /** A table tab's place in its table. */
  viewOf: (tabId: string) => TableView;
  setView: (tabId: string, view: TableView) => void;
  /** Ids of the saved chats open in a tab. */
  openSavedIds: ReadonlySet<string>;
  /** Each open chat's message texts by tab id, for the history search. */
  chatTexts: Readonly<Record<string, string>>;
  /** Moves on whenever a chat was saved. */
  savedVersion: number;
  chatSaved: (tabId: string, saved: SavedChat) => void;
  /** Shows a saved chat: its tab when one is open, else a new tab with it loaded. */
  openSaved: (id: string) => Promise<void>;
}

/**
 * The workspace's tabs: chats, tables and query editors, each table tab's place in its table, and what each
 * chat tab last saved (a saved chat opens in the tab that already holds it).
 */
export function useWorkspaceTabs(): WorkspaceTabs {
  const [tabs, setTabs] = useState<TabsState>(() => initialTabs());
  // Each table tab's place in its table, for as long as the tab exists.
  const [views, setViews] = useState<Record<string, TableView>>({});
  // What each chat tab last saved: its saved chat's id and its texts, for the history view.
  const [savedByTab, setSavedByTab] = useState<Record<string, { id: string; text: string }>>({});
  const [savedVersion, setSavedVersion] = useState(0);

  const newChat = useCallback((initialInput?: string) => setTabs((state) => addChat(state, initialInput)), []);
  const newQuery = useCallback((sql?: string) => setTabs((state) => addQuery(state, sql)), []);
  const restore = useCallback((kept: SavedQueryTab[]) => setTabs((state) => restoreQueries(state, kept)), []);
  const open = useCallback((name: string) => setTabs((state) => openTable(state, name)), []);
  const activate = useCallback((id: string) => setTabs((state) => activateTab(state, id)), []);
  const close = useCallback((id: string) => {
    setTabs((state) => closeTab(state, id));
    setViews(({ [id]: _gone, ...rest }) => rest);
  }, []);
  const viewOf = (tabId: string) => views[tabId] ?? INITIAL_TABLE_VIEW;
  const setView = useCallback((tabId: string, view: TableView) => setViews((all) => ({ ...all, [tabId]: view })), []);

  const openChats = chatTabs(tabs);
  const openQueries = useMemo(() => queryTabs(tabs), [tabs]);
  // A tab's saved chat: the one it opened, or the one its own saves made.
  const savedIdOf = useCallback(
    (tabId: string) => savedByTab[tabId]?.id ?? openChats.find((chat) => chat.id === tabId)?.saved?.id,
    [savedByTab, openChats],
  );
  const openSavedIds = useMemo(
    () => new Set(openChats.map((chat) => savedIdOf(chat.id)).filter((id): id is string => Boolean(id))),
    [openChats, savedIdOf],
  );
  const chatTexts = useMemo(
    () =>
      Object.fromEntries(
        openChats.map((chat) => [
          chat.id,
          savedByTab[chat.id]?.text ?? (chat.saved ? chatSearchText(fromSavedChat(chat.saved).messages) : ""),
        ]),
      ),
    [openChats, savedByTab],
  );
  const chatSaved = useCallback((tabId: string, saved: SavedChat) => {
    const text = chatSearchText(fromSavedChat(saved).messages);
    setSavedByTab((all) => ({ ...all, [tabId]: { id: saved.id, text } }));
    setSavedVersion((version) => version + 1);
  }, []);
  const openSaved = useCallback(
    async (id: string) => {
      const open = openChats.find((chat) => savedIdOf(chat.id) === id);
      if (open) {
        activate(open.id);
        return;
      }
      try {
        const saved = await loadSavedChat(id);
        setTabs((state) => openSavedChat(state, saved));
      } catch (failure) {
        console.error("Failed to open saved chat:", failure);
      }
    },
    [openChats, savedIdOf, activate],
  );

  return {
    tabs,
    active: activeTab(tabs),
    openChats,
    openQueries,
    newChat,
    newQuery,
    restoreQueries: restore,
    openTable: open,
    activate,
    close,
    viewOf,
    setView,
    openSavedIds,
    chatTexts,
    savedVersion,
    chatSaved,
    openSaved,
  };
}

/**
 * The chat tabs whose approval card waits for the user (their tabs carry a badge), with one
 * lasting handler per tab for the chat to report through.
 */
export function useWaitingTabs(): { waiting: ReadonlySet<string>; handlerFor: (tabId: string) => (waiting: boolean) => void } {
  const [waiting, setWaitingTabs] = useState<ReadonlySet<string>>(() => new Set());
  const setWaiting = useCallback((tabId: string, on: boolean) => {
    setWaitingTabs((current) => {
      if (current.has(tabId) === on) return current;
      const next = new Set(current);
      if (on) next.add(tabId);
      else next.delete(tabId);
      return next;
    });
  }, []);
  const handlers = useMemo(() => new Map<string, (waiting: boolean) => void>(), []);
  const handlerFor = (tabId: string) => {
    let handler = handlers.get(tabId);
    if (!handler) {
      handler = (on: boolean) => setWaiting(tabId, on);
      handlers.set(tabId, handler);
    }
    return handler;
  };
  return { waiting, handlerFor };
}
