// Typed access to the globals that the shell's injected runtime script installs in the page,
// in the desktop window and in the web mode alike. Everything else in the page reaches the
// backend through these few functions, so a change of global names stays in this file.

/** The application information returned by `GetAppInfo`. */
export type AppInfo = Record<string, string>;

/**
 * The bound `App` object. Each method takes positional arguments and returns a promise; a
 * rejection carries the backend's error text as a plain string, not an Error object. The
 * argument and result records are the bridge module's; here they stay loose, so this file
 * knows nothing but the shell's names.
 */
export interface BoundApp {
  ListConnections(): Promise<unknown>;
  CreateConnection(input: object, password: string): Promise<unknown>;
  UpdateConnection(id: number, input: object, password: string, keepSavedPassword?: boolean): Promise<unknown>;
  DeleteConnection(id: number): Promise<unknown>;
  TestConnection(id: number, password: string): Promise<unknown>;
  TestConnectionInput(
    input: object,
    password: string,
    savedConnectionId?: number | null,
    createFile?: boolean,
  ): Promise<unknown>;
  CreateSession(connectionId: number): Promise<unknown>;
  CloseSession(sessionId: string): Promise<unknown>;
  ListTables(sessionId: string): Promise<unknown>;
  ListObjects(sessionId: string): Promise<unknown>;
  GetTableSchema(sessionId: string, tableName: string): Promise<unknown>;
  GetTableData(
    sessionId: string,
    tableName: string,
    page: number,
    pageSize: number,
    sortCol: string,
    sortDir: string,
  ): Promise<unknown>;
  ApplyTableChanges(sessionId: string, tableName: string, changes: object[], preview?: boolean): Promise<unknown>;
  GetApiKey(provider: string): Promise<unknown>;
  StoreApiKey(provider: string, apiKey: string): Promise<unknown>;
  DeleteApiKey(provider: string): Promise<unknown>;
  GetConfiguredProviders(): Promise<unknown>;
  GetAppInfo(): Promise<AppInfo>;
  StartChat(req: object): Promise<unknown>;
  SubmitApproval(callId: string, approved: boolean): Promise<unknown>;
  StopChat(sessionId: string): Promise<unknown>;
  GetCustomProvider(): Promise<unknown>;
  SaveCustomProvider(config: object): Promise<unknown>;
  ListSavedChats(connectionId: number, search: string): Promise<unknown>;
  LoadSavedChat(chatId: string): Promise<unknown>;
  SaveChat(chat: object): Promise<unknown>;
  DeleteSavedChat(chatId: string): Promise<unknown>;
  RunQuery(sessionId: string, queryId: string, sql: string, maxRows?: number): Promise<unknown>;
  ExplainQuery(sessionId: string, queryId: string, sql: string): Promise<unknown>;
  CancelQuery(queryId: string): Promise<unknown>;
  ListQueryHistory(connectionId: number): Promise<unknown>;
  DeleteQueryHistoryEntry(connectionId: number, entryId: number): Promise<unknown>;
  ClearQueryHistory(connectionId: number): Promise<unknown>;
  ListQueryTabs(connectionId: number): Promise<unknown>;
  SaveQueryTab(connectionId: number, tab: object): Promise<unknown>;
  DeleteQueryTab(connectionId: number, tabId: string): Promise<unknown>;
}

/** The binding object: application package entries, each holding its bound objects. */
export interface BindingObject {
  readonly app?: { readonly App?: BoundApp };
  readonly [packageName: string]: unknown;
}

/** The runtime object; its presence means the shell's runtime is ready. */
export interface ShellRuntime {
  /** Registers `callback` for every emission of `eventName`; returns a function removing it. */
  on(eventName: string, callback: (data: unknown) => void): () => void;
  toggleMaximise(): void;
  /**
   * The desktop window only: the system's file chooser. Resolves to the chosen file's path,
   * or null when the user cancelled. `create` asks for a new file's name instead of an
   * existing file.
   */
  chooseFile?(options: { title: string; create: boolean }): Promise<string | null>;
}

declare global {
  interface Window {
    veltranoBindings?: BindingObject;
    veltranoRuntime?: ShellRuntime;
  }
}

/** Window event dispatched once the runtime object has been installed. */
export const RUNTIME_READY_EVENT = "veltrano:runtime-ready";

export function getBindings(): BindingObject | undefined {
  return window.veltranoBindings;
}

export function getRuntime(): ShellRuntime | undefined {
  return window.veltranoRuntime;
}

/** The bound `App` object, or undefined when the bindings are incomplete. */
export function getBoundApp(): BoundApp | undefined {
  return window.veltranoBindings?.app?.App;
}

/**
 * The bound `App` object. Boot renders the application only once it has checked that the
 * bindings are complete, so a missing object here is a programming error.
 */
export function boundApp(): BoundApp {
  const app = getBoundApp();
  if (!app) {
    throw new Error("bound application object veltranoBindings.app.App is missing");
  }
  return app;
}

/**
 * Subscribes to a backend event. Without a runtime object there is nothing to subscribe to,
 * and the returned function does nothing.
 */
export function onEvent(eventName: string, callback: (data: unknown) => void): () => void {
  const runtime = getRuntime();
  if (!runtime) {
    return () => {};
  }
  return runtime.on(eventName, callback);
}
