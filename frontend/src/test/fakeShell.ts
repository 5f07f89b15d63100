// A stand-in for the shell's injected runtime script in page tests: the same globals, with
// an App whose answers each test chooses and a runtime that can emit events.
import { vi, type Mock } from "vitest";
import type { AppInfo, BindingObject, BoundApp, ShellRuntime } from "../lib/runtime";
import type {
  Connection,
  ConnectionInput,
  CustomProviderConfig,
  QueryHistoryEntry,
  SavedChat,
  SavedQueryTab,
} from "../lib/bridge";

export interface FakeRuntime extends ShellRuntime {
  emit(eventName: string, data: unknown): void;
  listenerCount(eventName: string): number;
}

export function makeRuntime(): FakeRuntime {
  const listeners = new Map<string, Set<(data: unknown) => void>>();
  return {
    on(eventName, callback) {
      // Wrap so that the same callback subscribed twice counts as two subscriptions.
      const entry = (data: unknown) => callback(data);
      const set = listeners.get(eventName) ?? new Set();
      set.add(entry);
      listeners.set(eventName, set);
      return () => {
        set.delete(entry);
      };
    },
    toggleMaximise: vi.fn(),
    emit(eventName, data) {
      for (const callback of [...(listeners.get(eventName) ?? [])]) {
        callback(data);
      }
    },
    listenerCount(eventName) {
      return listeners.get(eventName)?.size ?? 0;
    },
  };
}

export type FakeApp = { [M in keyof BoundApp]: Mock<BoundApp[M]> };

export const APP_INFO: AppInfo = { name: "Veltrano", version: "2.0.0", platform: "linux" };

/** A saved connection with the backend's empty values for whatever `fields` leaves out. */
export function savedConnection(fields: Partial<Connection> & { id: number; name: string }): Connection {
  return {
    type: "postgres",
    host: "",
    port: 0,
    database: "",
    username: "",
    passwordKey: "",
    connectionString: "",
    ssl: false,
    metadata: "",
    readOnly: false,
    createdAt: 1,
    updatedAt: 1,
    ...fields,
  };
}

/**
 * A bound App that keeps connections and keys in memory and answers like the backend:
 * null for empty lists, the backend's texts for missing ids. Each method is a mock, so a
 * test may replace one answer.
 */
export function makeFakeApp(initial: Connection[] = []) {
  const connections = initial.map((connection) => ({ ...connection }));
  const keys = new Map<string, string>();
  const custom: CustomProviderConfig = { baseUrl: "", models: [] };
  const chats = new Map<string, SavedChat>();
  const history = new Map<number, QueryHistoryEntry[]>();
  const queryTabs = new Map<number, SavedQueryTab[]>();
  let nextHistoryId = 1;
  let nextId = Math.max(0, ...connections.map((connection) => connection.id)) + 1;
  const record = (id: number, input: ConnectionInput): Connection =>
    savedConnection({
      id,
      name: input.name,
      type: input.type,
      host: input.host ?? "",
      port: input.port ?? 0,
      database: input.database ?? "",
      username: input.username ?? "",
      passwordKey: "iv:tag:",
      connectionString: input.connectionString ?? "",
      ssl: Boolean(input.ssl),
      metadata: input.metadata ?? "",
      readOnly: Boolean(input.readOnly),
    });
  const find = (id: number) => {
    const index = connections.findIndex((connection) => connection.id === id);
    if (index < 0) throw `connection ${id} not found`;
    return index;
  };

  const App: FakeApp = {
    ListConnections: vi.fn(async () => (connections.length ? connections.map((c) => ({ ...c })) : null)),
    CreateConnection: vi.fn(async (input: object) => {
      const created = record(nextId++, input as ConnectionInput);
      connections.push(created);
      return created;
    }),
    UpdateConnection: vi.fn(async (id: number, input: object) => {
      const index = find(id);
      connections[index] = record(id, input as ConnectionInput);
      return connections[index];
    }),
    DeleteConnection: vi.fn(async (id: number) => {
      connections.splice(find(id), 1);
      return null;
    }),
    TestConnection: vi.fn(async () => null),
    TestConnectionInput: vi.fn(async () => null),
    CreateSession: vi.fn(async () => "5f0c2a64-3f7e-4a39-9c1e-2b8f1d7c9e01"),
    CloseSession: vi.fn(async () => null),
    ListTables: vi.fn(async () => null),
    // Unless a test says otherwise, the objects are ListTables' names as tables of one schema,
    // so that a test written against the table list reads the same list.
    ListObjects: vi.fn(async (sessionId: string) => {
      const names = ((await App.ListTables(sessionId)) as string[] | null) ?? [];
      return names.length ? names.map((name) => ({ schema: "public", name, kind: "table" })) : null;
    }),
    GetTableSchema: vi.fn(async () => null),
    GetTableData: vi.fn(async () => ({ rows: null, rowCount: 0, totalRows: 0, page: 1, pageSize: 50 })),
    ApplyTableChanges: vi.fn(async () => ({ statements: null, applied: false, rowsAffected: 0 })),
    GetApiKey: vi.fn(async (provider: string) => keys.get(provider) ?? ""),
    StoreApiKey: vi.fn(async (provider: string, apiKey: string) => {
      keys.set(provider, apiKey);
      return null;
    }),
    DeleteApiKey: vi.fn(async (provider: string) => {
      keys.delete(provider);
      return null;
    }),
    GetConfiguredProviders: vi.fn(async () => (keys.size ? [...keys.keys()].sort() : null)),
    GetAppInfo: vi.fn(async () => ({ ...APP_INFO })),
    StartChat: vi.fn(async () => null),
    SubmitApproval: vi.fn(async () => null),
    StopChat: vi.fn(async () => null),
    GetCustomProvider: vi.fn(async () => ({ baseUrl: custom.baseUrl, models: custom.models.length ? [...custom.models] : null })),
    SaveCustomProvider: vi.fn(async (config: object) => {
      const { baseUrl, models } = config as CustomProviderConfig;
      if (baseUrl && !/^https?:\/\//i.test(baseUrl)) throw "base URL must start with http:// or https://";
      custom.baseUrl = baseUrl.trim();
      custom.models = models.map((model) => model.trim()).filter(Boolean);
      return { baseUrl: custom.baseUrl, models: custom.models.length ? [...custom.models] : null };
    }),
    ListSavedChats: vi.fn(async (connectionId: number, search: string) => {
      const found = [...chats.values()]
        .filter((chat) => chat.connectionId === connectionId)
        .filter((chat) => !search || JSON.stringify(chat).toLowerCase().includes(search.toLowerCase()))
        .sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0))
        .map(({ id, label, createdAt, updatedAt, messages }) => ({
          id,
          connectionId,
          label,
          messageCount: messages?.length ?? 0,
          createdAt,
          updatedAt,
        }));
      return found.length ? found : null;
    }),
    LoadSavedChat: vi.fn(async (chatId: string) => {
      const chat = chats.get(chatId);
      if (!chat) throw `chat ${chatId} not found`;
      return structuredClone(chat);
    }),
    SaveChat: vi.fn(async (chat: object) => {
      const record = structuredClone(chat) as SavedChat;
      const now = Date.now();
      record.createdAt = chats.get(record.id)?.createdAt ?? now;
      record.updatedAt = now;
      chats.set(record.id, record);
      return structuredClone(record);
    }),
    DeleteSavedChat: vi.fn(async (chatId: string) => {
      if (!chats.delete(chatId)) throw `chat ${chatId} not found`;
      return null;
    }),
    RunQuery: vi.fn(async (_sessionId: string, _queryId: string, sql: string) => {
      return { columns: [{ name: "sql", type: "TEXT" }], rows: [[sql]], rowCount: 1, rowsAffected: 0, elapsedMs: 1, truncated: false };
    }),
    ExplainQuery: vi.fn(async () => ({
      columns: [{ name: "detail", type: "TEXT" }],
      rows: [["SCAN t"]],
      rowCount: 1,
      rowsAffected: 0,
      elapsedMs: 1,
      truncated: false,
    })),
    CancelQuery: vi.fn(async () => null),
    ListQueryHistory: vi.fn(async (connectionId: number) => {
      const entries = history.get(connectionId) ?? [];
      return entries.length ? structuredClone(entries) : null;
    }),
    DeleteQueryHistoryEntry: vi.fn(async (connectionId: number, entryId: number) => {
      history.set(connectionId, (history.get(connectionId) ?? []).filter((entry) => entry.id !== entryId));
      return null;
    }),
    ClearQueryHistory: vi.fn(async (connectionId: number) => {
      history.delete(connectionId);
      return null;
    }),
    ListQueryTabs: vi.fn(async (connectionId: number) => {
      const tabs = queryTabs.get(connectionId) ?? [];
      return tabs.length ? structuredClone(tabs) : null;
    }),
    SaveQueryTab: vi.fn(async (connectionId: number, tab: object) => {
      const saved = structuredClone(tab) as SavedQueryTab;
      const tabs = queryTabs.get(connectionId) ?? [];
      const at = tabs.findIndex((kept) => kept.id === saved.id);
      if (at >= 0) tabs[at] = saved;
      else tabs.push(saved);
      queryTabs.set(connectionId, tabs);
      return null;
    }),
    DeleteQueryTab: vi.fn(async (connectionId: number, tabId: string) => {
      queryTabs.set(connectionId, (queryTabs.get(connectionId) ?? []).filter((tab) => tab.id !== tabId));
      return null;
    }),
  };
  /** Adds an entry to a connection's query history, newest first, as the backend records a run. */
  const recordQuery = (connectionId: number, entry: Omit<QueryHistoryEntry, "id">) => {
    const entries = history.get(connectionId) ?? [];
    entries.unshift({ id: nextHistoryId++, ...entry });
    history.set(connectionId, entries);
  };
  const bindings: BindingObject = { app: { App } };
  return { App, bindings, connections, keys, custom, chats, history, queryTabs, recordQuery };
}

/** Bindings whose App answers GetAppInfo as given (the rest as the in-memory fake). */
export function makeBindings(getAppInfo: () => Promise<AppInfo>) {
  const fake = makeFakeApp();
  fake.App.GetAppInfo.mockImplementation(getAppInfo);
  return fake;
}

export function installShell(parts: { bindings?: BindingObject; runtime?: ShellRuntime }): void {
  window.veltranoBindings = parts.bindings;
  window.veltranoRuntime = parts.runtime;
}

export function removeShell(): void {
  delete window.veltranoBindings;
  delete window.veltranoRuntime;
}

/** The texts of every call of a console spy, each call's arguments joined by spaces. */
export function lines(spy: { mock: { calls: unknown[][] } }): string[] {
  return spy.mock.calls.map((args) => args.map(String).join(" "));
}
