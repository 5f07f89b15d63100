// The workspace's tab strip as plain data: the tabs in order, the active one and the
// counter that numbers new chats. Every change is a pure function, so the rules can be
// tested without rendering anything.
import type { SavedChat } from "@/lib/bridge";

export interface ChatTab {
  id: string;
  type: "chat";
  label: string;
  /** Text the chat's input starts with (from "Ask AI"); never sent by itself. */
  initialInput?: string;
  /** A saved chat the tab opened again. */
  saved?: SavedChat;
}

export interface TableTab {
  id: string;
  type: "table";
  label: string;
  tableName: string;
}

/** A SQL editor; its text lives in the editor, `sql` is what it opened with. */
export interface QueryTab {
  id: string;
  type: "query";
  label: string;
  sql: string;
}

export type AppTab = ChatTab | TableTab | QueryTab;

export interface TabsState {
  tabs: AppTab[];
  activeId: string;
  /** The number the next new chat gets; the first chat is "New session 1". */
  nextChat: number;
  /** The number the next new query tab gets; the first is "Query 1". */
  nextQuery: number;
}

type TabPrefix = AppTab["type"];

/** "chat-1734300000000-k3j9x": prefix, time in milliseconds, five base-36 characters. */
export function makeTabId(prefix: TabPrefix, now = Date.now(), random = Math.random()): string {
  return `${prefix}-${now}-${random.toString(36).slice(2, 7).padEnd(5, "0")}`;
}

export function initialTabs(makeId: (prefix: TabPrefix) => string = makeTabId): TabsState {
  const first: ChatTab = { id: makeId("chat"), type: "chat", label: "New session 1" };
  return { tabs: [first], activeId: first.id, nextChat: 2, nextQuery: 1 };
}

/** Appends a chat "New session n" and makes it active. */
export function addChat(
  state: TabsState,
  initialInput?: string,
  makeId: (prefix: TabPrefix) => string = makeTabId,
): TabsState {
  const chat: ChatTab = { id: makeId("chat"), type: "chat", label: `New session ${state.nextChat}` };
  if (initialInput !== undefined) chat.initialInput = initialInput;
  return { ...state, tabs: [...state.tabs, chat], activeId: chat.id, nextChat: state.nextChat + 1 };
}

/** Opens a saved chat in a new tab at the end, labelled as saved, and makes it active. */
export function openSavedChat(
  state: TabsState,
  saved: SavedChat,
  makeId: (prefix: TabPrefix) => string = makeTabId,
): TabsState {
  const chat: ChatTab = { id: makeId("chat"), type: "chat", label: saved.label, saved };
  return { ...state, tabs: [...state.tabs, chat], activeId: chat.id };
}

/** Activates the table's tab, opening one at the end when there is none. */
export function openTable(
  state: TabsState,
  tableName: string,
  makeId: (prefix: TabPrefix) => string = makeTabId,
): TabsState {
  const existing = state.tabs.find((tab) => tab.type === "table" && tab.tableName === tableName);
  if (existing) return { ...state, activeId: existing.id };
  const tab: TableTab = { id: makeId("table"), type: "table", label: tableName, tableName };
  return { ...state, tabs: [...state.tabs, tab], activeId: tab.id };
}

/** Appends a query tab "Query n" holding `sql` and makes it active. */
export function addQuery(state: TabsState, sql = "", makeId: (prefix: TabPrefix) => string = makeTabId): TabsState {
  const query: QueryTab = { id: makeId("query"), type: "query", label: `Query ${state.nextQuery}`, sql };
  return { ...state, tabs: [...state.tabs, query], activeId: query.id, nextQuery: state.nextQuery + 1 };
}

/**
 * Appends the query tabs kept from an earlier visit, under their own ids and titles, after
 * the tabs open now (the active one stays active; a kept tab already open is not doubled).
 * New query tabs are numbered on from the highest "Query n" among them.
 */
export function restoreQueries(state: TabsState, kept: readonly { id: string; title: string; sql: string }[]): TabsState {
  const open = new Set(state.tabs.map((tab) => tab.id));
  const restored: QueryTab[] = kept
    .filter((tab) => !open.has(tab.id))
    .map((tab) => ({ id: tab.id, type: "query", label: tab.title, sql: tab.sql }));
  const numbers = restored.map((tab) => /^Query (\d+)$/.exec(tab.label)).map((match) => (match ? Number(match[1]) : 0));
  return { ...state, tabs: [...state.tabs, ...restored], nextQuery: Math.max(state.nextQuery, ...numbers.map((n) => n + 1)) };
}

export function activateTab(state: TabsState, id: string): TabsState {
  return state.tabs.some((tab) => tab.id === id) ? { ...state, activeId: id } : state;
}

/**
 * Removes a tab. The last tab is never closed. When the active tab goes, the tab that now
 * stands at its position becomes active, or the new last tab when it was the last.
 */
export function closeTab(state: TabsState, id: string): TabsState {
  const index = state.tabs.findIndex((tab) => tab.id === id);
  if (index < 0 || state.tabs.length <= 1) return state;
  const tabs = state.tabs.filter((tab) => tab.id !== id);
  if (state.activeId !== id) return { ...state, tabs };
  return { ...state, tabs, activeId: tabs[Math.min(index, tabs.length - 1)].id };
}

export function activeTab(state: TabsState): AppTab {
  return state.tabs.find((tab) => tab.id === state.activeId) ?? state.tabs[0];
}

export function chatTabs(state: TabsState): ChatTab[] {
  return state.tabs.filter((tab): tab is ChatTab => tab.type === "chat");
}

export function queryTabs(state: TabsState): QueryTab[] {
  return state.tabs.filter((tab): tab is QueryTab => tab.type === "query");
}
