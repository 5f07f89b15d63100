// The page's typed door to the backend: one wrapper per bound method of App, with the
// client-side checks and the fallbacks on failure that the screens rely on. A failed bound
// call rejects with the backend's error text as a plain string; wrappers that pass failures
// on hand that rejection over unchanged.
import { boundApp, onEvent, type AppInfo } from "./runtime";
import { failureText } from "./utils";

export type { AppInfo } from "./runtime";

// ---- records ------------------------------------------------------------------------------

/**
 * A saved connection as the backend returns it. The backend always sends every field (empty
 * texts, port 0); the page treats the texts, the port and the flag as possibly absent and
 * most displays test them for truthiness.
 */
export interface Connection {
  id: number;
  name: string;
  type: string;
  host?: string;
  port?: number;
  database?: string;
  username?: string;
  passwordKey?: string;
  connectionString?: string;
  ssl?: boolean;
  /** A JSON text such as {"envLabel":"dev"}; read only through getEnvLabel. */
  metadata?: string | Record<string, unknown>;
  /** The agent may only read through this connection; browsing is unaffected. */
  readOnly?: boolean;
  createdAt?: number;
  updatedAt?: number;
  /** "disable", "require", "verify-ca" or "verify-full"; true `ssl` without it means the engine's default. */
  sslMode?: string;
  /** CA certificate, client certificate and client key files; empty when not given. */
  sslRootCert?: string;
  sslCert?: string;
  sslKey?: string;
  /** The SSH tunnel's settings, present only when it is on. */
  sshEnabled?: boolean;
  sshHost?: string;
  sshPort?: number;
  sshUser?: string;
  sshAuth?: string;
  sshKeyPath?: string;
  /** The encrypted SSH password or passphrase; never the clear text. */
  sshSecretKey?: string;
  sshHostKey?: string;
}
export type UserConnection = Connection;

/**
 * The fields of a connection as the page sends them. The clear-text password rides in the
 * record (the backend ignores that key) and is passed again as the bound call's own argument.
 */
export interface ConnectionInput {
  name: string;
  type: string;
  host?: string;
  /** null when the port field is empty or holds no number. */
  port?: number | null;
  database?: string;
  username?: string | null;
  password?: string;
  passwordKey?: string;
  connectionString?: string;
  ssl?: boolean;
  /** The JSON text of {"envLabel": label}, or left out. */
  metadata?: string;
  /** Sent only when on: a missing key means a writable connection. */
  readOnly?: boolean;
  /** Sent only when chosen: without it the backend takes the mode `ssl` stands for. */
  sslMode?: string;
  /** Sent only when given. */
  sslRootCert?: string;
  sslCert?: string;
  sslKey?: string;
  /** Sent only when the tunnel is on. */
  sshEnabled?: boolean;
  sshHost?: string;
  sshPort?: number | null;
  sshUser?: string;
  sshAuth?: string;
  sshKeyPath?: string;
  /** The SSH password or key passphrase in clear text; left out to keep the saved one. */
  sshSecret?: string;
  sshHostKey?: string;
}
export type NewUserConnection = ConnectionInput;

export interface ColumnMeta {
  name: string;
  type: string;
  nullable: boolean;
  defaultValue: string | null;
  isPrimaryKey: boolean;
}

export interface TableDataResult {
  rows: Array<Record<string, unknown>>;
  rowCount: number;
  totalRows: number;
  page: number;
  pageSize: number;
  /**
   * Only for a SQLite rowid table without a primary key: the name its rows are addressed by
   * in an edit, and each row's rowid in row order (null for none).
   */
  rowIdName?: string;
  rowIds?: Array<number | null> | null;
}

export interface ToolCallMsg {
  id: string;
  name: string;
  /** The call's arguments as JSON text; may be empty. */
  input: string;
}

export interface ToolResultMsg {
  toolCallId: string;
  content: string;
}

export interface AgentMessage {
  role: "user" | "assistant" | "tool";
  /** Present only when the message has text. */
  text?: string;
  toolCalls?: ToolCallMsg[];
  toolResults?: ToolResultMsg[];
}

export interface ChatRequest {
  /** The chat panel's own id (a random UUID), echoed in every chat: event of the turn. */
  sessionId: string;
  connectionId: number;
  messages: AgentMessage[];
  provider: string;
  model: string;
  apiKey: string;
  contextTables: string[];
  /** run_query calls run without an approval card (still read-only); missing means false. */
  autoApproveReads?: boolean;
  /** The agent may draw charts (the draw_chart tool); sent only when on. */
  drawCharts?: boolean;
}

/** The outcome of a connection test; `error` is set only on failure, and not always then. */
export interface TestResult {
  success: boolean;
  error?: string;
}

// ---- backend events -----------------------------------------------------------------------

/** The payload of each chat: event; every one carries the chat's own `sessionId`. */
export interface ChatEventPayloads {
  "chat:text_delta": { sessionId: string; text: string };
  "chat:tool_start": { sessionId: string; toolCallId: string; toolName: string };
  "chat:usage": { sessionId: string; inputTokens: number; outputTokens: number; contextWindow: number };
  /** toolCallId: the call the card asks about (absent from older backends). */
  "chat:approval_request": { sessionId: string; callId: string; query: string; toolName: string; toolCallId?: string };
  "chat:tool_result": {
    sessionId: string;
    toolCallId: string;
    toolName: string;
    input: string;
    output: string;
    error: string;
  };
  /** The turn was stopped; its chat:done follows. */
  "chat:stopped": { sessionId: string };
  "chat:done": { sessionId: string };
  "chat:error": { sessionId: string; message: string };
}
export type ChatEventName = keyof ChatEventPayloads;

export const CHAT_EVENTS: readonly ChatEventName[] = [
  "chat:text_delta",
  "chat:tool_start",
  "chat:usage",
  "chat:approval_request",
  "chat:tool_result",
  "chat:stopped",
  "chat:done",
  "chat:error",
];

/** Subscribes to one chat: event; returns the function that removes this subscription. */
export function onChatEvent<E extends ChatEventName>(
  name: E,
  callback: (payload: ChatEventPayloads[E]) => void,
): () => void {
  return onEvent(name, (data) => callback(data as ChatEventPayloads[E]));
}

/** The menu's Settings item. */
export const OPEN_SETTINGS_EVENT = "open-settings";

export function onOpenSettings(callback: () => void): () => void {
  return onEvent(OPEN_SETTINGS_EVENT, () => callback());
}

/** The menu's New Query item (Ctrl+T in the desktop window). */
export const NEW_QUERY_EVENT = "new-query";

export function onNewQuery(callback: () => void): () => void {
  return onEvent(NEW_QUERY_EVENT, () => callback());
}

// ---- API keys -----------------------------------------------------------------------------

export async function storeApiKey(provider: string, apiKey: string): Promise<boolean> {
  try {
    await boundApp().StoreApiKey(provider, apiKey);
    return true;
  } catch (error) {
    console.error("Failed to store API key:", error);
    return false;
  }
}

/** The provider's key, or null when none is stored or it cannot be read. */
export async function getApiKey(provider: string): Promise<string | null> {
  try {
    const key = await boundApp().GetApiKey(provider);
    return typeof key === "string" && key !== "" ? key : null;
  } catch (error) {
    console.error("Failed to get API key:", error);
    return null;
  }
}

export async function deleteApiKey(provider: string): Promise<boolean> {
  try {
    await boundApp().DeleteApiKey(provider);
    return true;
  } catch (error) {
    console.error("Failed to delete API key:", error);
    return false;
  }
}

export async function hasApiKey(provider: string): Promise<boolean> {
  return (await getApiKey(provider)) !== null;
}

export async function getConfiguredProviders(): Promise<string[]> {
  try {
    return ((await boundApp().GetConfiguredProviders()) as string[] | null) ?? [];
  } catch (error) {
    console.error("Failed to get configured providers:", error);
    return [];
  }
}

// ---- application ----------------------------------------------------------------------------

const FALLBACK_APP_INFO: AppInfo = { name: "Veltrano", version: "0.1.0", platform: "desktop" };

/** The application's name, version and platform; never fails (falls back to fixed values). */
export async function getAppInfo(): Promise<AppInfo> {
  try {
    return await boundApp().GetAppInfo();
  } catch (error) {
    console.error("Failed to get app info:", error);
    return { ...FALLBACK_APP_INFO };
  }
}

// ---- saved connections --------------------------------------------------------------------

/** Every saved connection; an empty list when there are none or they cannot be read. */
export async function listConnections(): Promise<Connection[]> {
  try {
    return ((await boundApp().ListConnections()) as Connection[] | null) ?? [];
  } catch (error) {
    console.error("Failed to list connections:", error);
    return [];
  }
}

export async function createConnection(input: ConnectionInput): Promise<Connection> {
  return (await boundApp().CreateConnection(input, input.password ?? "")) as Connection;
}

/**
 * The updated connection, or nothing when the update failed (the failure is logged). With
 * `keepSavedPassword`, a record without a password keeps the one saved (the edit form's
 * empty password field); without it an empty password replaces the saved one.
 */
export async function updateConnection(
  id: number,
  updates: ConnectionInput,
  keepSavedPassword = false,
): Promise<Connection | undefined> {
  const password = updates.password ?? "";
  try {
    const app = boundApp();
    const updated = keepSavedPassword
      ? await app.UpdateConnection(id, updates, password, true)
      : await app.UpdateConnection(id, updates, password);
    return updated as Connection;
  } catch (error) {
    console.error("Failed to update connection:", error);
    return undefined;
  }
}

export async function deleteConnection(id: number): Promise<boolean> {
  try {
    await boundApp().DeleteConnection(id);
    return true;
  } catch (error) {
    console.error("Failed to delete connection:", error);
    return false;
  }
}

/** The checks that need no backend: what each engine needs before a test is worth making. */
function precheck(input: ConnectionInput): TestResult | null {
  if (input.type === "postgres" || input.type === "mysql") {
    if (input.connectionString) {
      if (!input.connectionString.includes("://")) {
        return { success: false, error: "Invalid connection string format" };
      }
    } else if (!input.host || !input.database) {
      return { success: false, error: "Host and database are required" };
    }
  } else if (input.type === "sqlite" && !input.database) {
    return { success: false, error: "Database path is required" };
  }
  return null;
}

/** How the form's fields are tested beyond the fields themselves. */
export interface TestOptions {
  /** The connection being edited: with no password typed, its saved one is used. */
  savedConnectionId?: number;
  /** SQLite: make the file when it does not exist (otherwise a missing file fails). */
  createFile?: boolean;
}

/**
 * Tests a connection: the saved one named by `connectionId`, else the given fields. Never
 * rejects. A failure carries the backend's own text (the engine's message, never the
 * password), shown under "Connection test failed".
 */
export async function testConnection(
  input: ConnectionInput,
  connectionId?: number,
  options: TestOptions = {},
): Promise<TestResult> {
  const early = precheck(input);
  if (early) {
    return early;
  }
  const password = input.password ?? "";
  try {
    if (connectionId !== undefined) {
      await boundApp().TestConnection(connectionId, password);
    } else if (options.savedConnectionId !== undefined || options.createFile) {
      await boundApp().TestConnectionInput(input, password, options.savedConnectionId ?? null, Boolean(options.createFile));
    } else {
      await boundApp().TestConnectionInput(input, password);
    }
    return { success: true };
  } catch (error) {
    return { success: false, error: failureText(error, "Connection test failed") };
  }
}

// ---- sessions and browsing ----------------------------------------------------------------

export async function createSession(connectionId: number): Promise<string> {
  return (await boundApp().CreateSession(connectionId)) as string;
}

export async function closeSession(sessionId: string): Promise<void> {
  await boundApp().CloseSession(sessionId);
}

/** The session's table names; an empty list for a database without tables (the backend's null). */
export async function listTables(sessionId: string): Promise<string[]> {
  return ((await boundApp().ListTables(sessionId)) as string[] | null) ?? [];
}

export type DbObjectKind = "table" | "view" | "materialized view" | "foreign table";

/** A table or view of the session's database with its schema ("main" on SQLite). */
export interface DbObject {
  schema: string;
  name: string;
  kind: DbObjectKind;
}

/** The session's tables and views; an empty list for a database without any (the backend's null). */
export async function listObjects(sessionId: string): Promise<DbObject[]> {
  return ((await boundApp().ListObjects(sessionId)) as DbObject[] | null) ?? [];
}

/** A column as the screens read it: a missing default becomes null. */
export function normalizeColumnMeta(column: Partial<ColumnMeta> & { name: string }): ColumnMeta {
  return {
    name: column.name,
    type: column.type as string,
    nullable: column.nullable as boolean,
    defaultValue: column.defaultValue ?? null,
    isPrimaryKey: column.isPrimaryKey as boolean,
  };
}

/** The table's columns, normalised; an empty list when the backend has none (its null). */
export async function getTableSchema(sessionId: string, tableName: string): Promise<ColumnMeta[]> {
  const columns = (await boundApp().GetTableSchema(sessionId, tableName)) as ColumnMeta[] | null;
  return (columns ?? []).map(normalizeColumnMeta);
}

export async function getTableData(
  sessionId: string,
  tableName: string,
  page: number,
  pageSize: number,
  sortCol: string,
  sortDir: string,
): Promise<TableDataResult> {
  return (await boundApp().GetTableData(sessionId, tableName, page, pageSize, sortCol, sortDir)) as TableDataResult;
}

// ---- editing rows --------------------------------------------------------------------------

/**
 * One row's change as the backend takes it: the row's whole primary key (update, delete),
 * the new values by column (update, insert), the values the user saw before editing
 * (update) and the columns set to their default.
 */
export interface RowChange {
  kind: "update" | "insert" | "delete";
  key?: Record<string, unknown>;
  values?: Record<string, unknown>;
  old?: Record<string, unknown>;
  defaults?: string[];
}

/** A statement of a change set as it is shown and run, and the row it concerns ("id = 7"). */
export interface ChangeStatement {
  sql: string;
  row: string;
}

export interface TableChangesResult {
  statements: ChangeStatement[];
  applied: boolean;
  rowsAffected: number;
}

/**
 * The statements the changes make, built by the backend; with preview they are only
 * returned for review, otherwise run in one transaction.
 */
export async function applyTableChanges(
  sessionId: string,
  tableName: string,
  changes: RowChange[],
  preview: boolean,
): Promise<TableChangesResult> {
  const result = (await boundApp().ApplyTableChanges(sessionId, tableName, changes, preview)) as TableChangesResult;
  return { ...result, statements: result.statements ?? [] };
}

// ---- chat ---------------------------------------------------------------------------------

export async function startChat(req: ChatRequest): Promise<void> {
  await boundApp().StartChat(req);
}

export async function submitApproval(callId: string, approved: boolean): Promise<void> {
  await boundApp().SubmitApproval(callId, approved);
}

/** Stops the chat's running turn; nothing happens when none runs. */
export async function stopChat(sessionId: string): Promise<void> {
  await boundApp().StopChat(sessionId);
}

// ---- the user's own OpenAI-compatible server ------------------------------------------------

/** The provider id of the user's own server; its key is kept under this id like the others. */
export const CUSTOM_PROVIDER = "custom";

export interface CustomProviderConfig {
  /** Requests go to `${baseUrl}/chat/completions`; empty when no server is set up. */
  baseUrl: string;
  /** The model names to offer, in the user's order. */
  models: string[];
}

/** The custom server's settings; empty ones when none are kept or they cannot be read. */
export async function getCustomProvider(): Promise<CustomProviderConfig> {
  try {
    const config = (await boundApp().GetCustomProvider()) as { baseUrl?: string; models?: string[] | null };
    return { baseUrl: config?.baseUrl ?? "", models: config?.models ?? [] };
  } catch (error) {
    console.error("Failed to get custom provider:", error);
    return { baseUrl: "", models: [] };
  }
}

/**
 * Keeps the custom server's settings and returns them as kept (trimmed, without blank or
 * repeated model names). Rejects with the backend's text when the URL is refused.
 */
export async function saveCustomProvider(config: CustomProviderConfig): Promise<CustomProviderConfig> {
  const saved = (await boundApp().SaveCustomProvider(config)) as { baseUrl: string; models: string[] | null };
  return { baseUrl: saved.baseUrl, models: saved.models ?? [] };
}

// ---- saved chats --------------------------------------------------------------------------

/** One saved chat in the history list. Times are Unix milliseconds. */
export interface SavedChatSummary {
  id: string;
  connectionId: number;
  label: string;
  messageCount: number;
  createdAt: number;
  updatedAt: number;
}

export interface SavedChatPart {
  type: string;
  text?: string;
  state?: string;
  toolCallId?: string;
  toolName?: string;
  input?: unknown;
  output?: unknown;
  errorText?: string;
  /** Set when a large tool output was shortened for saving. */
  outputNote?: string;
}

export interface SavedChatMessage {
  id: string;
  role: "user" | "assistant";
  parts: SavedChatPart[] | null;
  model?: string;
  stopped?: boolean;
}

export interface ChatUsage {
  inputTokens: number;
  outputTokens: number;
  contextWindow: number;
}

export interface SavedChat {
  id: string;
  connectionId: number;
  label: string;
  messages: SavedChatMessage[] | null;
  usage: ChatUsage | null;
  createdAt?: number;
  updatedAt?: number;
}

/** The connection's saved chats, newest first, filtered by label and message text. */
export async function listSavedChats(connectionId: number, search = ""): Promise<SavedChatSummary[]> {
  try {
    return ((await boundApp().ListSavedChats(connectionId, search)) as SavedChatSummary[] | null) ?? [];
  } catch (error) {
    console.error("Failed to list saved chats:", error);
    return [];
  }
}

export async function loadSavedChat(chatId: string): Promise<SavedChat> {
  return (await boundApp().LoadSavedChat(chatId)) as SavedChat;
}

/** Saves the chat whole; the saved record, or null when saving failed (the failure is logged). */
export async function saveChat(chat: SavedChat): Promise<SavedChat | null> {
  try {
    return (await boundApp().SaveChat(chat)) as SavedChat;
  } catch (error) {
    console.error("Failed to save chat:", error);
    return null;
  }
}

export async function deleteSavedChat(chatId: string): Promise<boolean> {
  try {
    await boundApp().DeleteSavedChat(chatId);
    return true;
  } catch (error) {
    console.error("Failed to delete saved chat:", error);
    return false;
  }
}

// ---- the query editor ---------------------------------------------------------------------

/** One column of a query's result; `type` is the engine's name for it (may be empty). */
export interface QueryColumn {
  name: string;
  type: string;
}

/**
 * A statement's result. Rows are lists in column order, so repeated and ordered column
 * names survive; cells have the JSON forms of GetTableData. `truncated`: more rows existed
 * than the row limit let through.
 */
export interface QueryResult {
  columns: QueryColumn[];
  rows: unknown[][];
  rowCount: number;
  rowsAffected: number;
  elapsedMs: number;
  truncated: boolean;
}

function queryResult(raw: unknown): QueryResult {
  const result = (raw ?? {}) as Partial<QueryResult>;
  return {
    columns: result.columns ?? [],
    rows: result.rows ?? [],
    rowCount: result.rowCount ?? result.rows?.length ?? 0,
    rowsAffected: result.rowsAffected ?? 0,
    elapsedMs: result.elapsedMs ?? 0,
    truncated: Boolean(result.truncated),
  };
}

/**
 * Runs one statement as written on the session; rejects with the engine's text, or with
 * "query cancelled" when CancelQuery stopped it. `maxRows` caps the rows read (1…1,000,000).
 */
export async function runQuery(sessionId: string, queryId: string, sql: string, maxRows: number): Promise<QueryResult> {
  return queryResult(await boundApp().RunQuery(sessionId, queryId, sql, maxRows));
}

/** The plan of one statement, read through the read-only path. */
export async function explainQuery(sessionId: string, queryId: string, sql: string): Promise<QueryResult> {
  return queryResult(await boundApp().ExplainQuery(sessionId, queryId, sql));
}

/** Stops the run with that id on the server; an id that is not running is no error. */
export async function cancelQuery(queryId: string): Promise<void> {
  await boundApp().CancelQuery(queryId);
}

/** One statement run from an editor. `ranAt` is ISO-8601 UTC; `error` is null after a success. */
export interface QueryHistoryEntry {
  id: number;
  sql: string;
  ranAt: string;
  elapsedMs: number;
  rowCount: number;
  rowsAffected: number;
  error: string | null;
}

/** The connection's query history, newest first; empty when it cannot be read (logged). */
export async function listQueryHistory(connectionId: number): Promise<QueryHistoryEntry[]> {
  try {
    return ((await boundApp().ListQueryHistory(connectionId)) as QueryHistoryEntry[] | null) ?? [];
  } catch (error) {
    console.error("Failed to list query history:", error);
    return [];
  }
}

export async function deleteQueryHistoryEntry(connectionId: number, entryId: number): Promise<void> {
  await boundApp().DeleteQueryHistoryEntry(connectionId, entryId);
}

export async function clearQueryHistory(connectionId: number): Promise<void> {
  await boundApp().ClearQueryHistory(connectionId);
}

/** A query tab as kept across restarts: the page's own id, its title and its text. */
export interface SavedQueryTab {
  id: string;
  title: string;
  sql: string;
}

/** The connection's kept query tabs in the order first saved; empty when they cannot be read (logged). */
export async function listQueryTabs(connectionId: number): Promise<SavedQueryTab[]> {
  try {
    return ((await boundApp().ListQueryTabs(connectionId)) as SavedQueryTab[] | null) ?? [];
  } catch (error) {
    console.error("Failed to list query tabs:", error);
    return [];
  }
}

/** Keeps a query tab (insert or replace by id); false when it could not be kept (logged). */
export async function saveQueryTab(connectionId: number, tab: SavedQueryTab): Promise<boolean> {
  try {
    await boundApp().SaveQueryTab(connectionId, tab);
    return true;
  } catch (error) {
    console.error("Failed to save query tab:", error);
    return false;
  }
}

export async function deleteQueryTab(connectionId: number, tabId: string): Promise<void> {
  try {
    await boundApp().DeleteQueryTab(connectionId, tabId);
  } catch (error) {
    console.error("Failed to delete query tab:", error);
  }
}
