import { Suspense, lazy, useCallback, useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { Group, Panel, Separator, useDefaultLayout } from "react-resizable-panels";
import { onNewQuery, type Connection } from "@/lib/bridge";
import { selectFromTable } from "@/lib/query/completion";
import { dialectOfDbType } from "@/lib/sqlLexer";
import { getEnvLabel } from "@/lib/envLabels";
import { useWaitingTabs, useWorkspaceTabs } from "@/hooks/useWorkspaceTabs";
import { useSession } from "@/hooks/useSession";
import { useKeptQueryTabs } from "@/hooks/useKeptQueryTabs";
import { TableViewer } from "@/components/table/TableViewer";
import { Sidebar } from "@/components/workspace/Sidebar";
import { StatusBar } from "@/components/workspace/StatusBar";
import { TabBar } from "@/components/workspace/TabBar";
import { TopBar } from "@/components/workspace/TopBar";

export interface DatabasePageProps {
  connection: Connection;
  onBack: () => void;
  onOpenSettings: () => void;
  /** Opens the connection form on this connection (offered when connecting failed). */
  onEditConnection?: () => void;
}

// The query editor (CodeMirror, the result grid) comes with the first query tab, the chat
// (with its Markdown stack) with the first chat tab.
const QueryPanel = lazy(() => import("@/components/query/QueryPanel"));
const ChatPanel = lazy(() => import("@/components/chat/ChatPanel").then((module) => ({ default: module.ChatPanel })));

/** The save id of the pane layout in local storage. */
export const PANELS_ID = "veltrano-panels";

/**
 * The workspace of one saved connection: its browsing session, the sidebar beside a strip
 * of chat, table and query tabs, and the bars above and below.
 */
export function DatabasePage({ connection, onBack, onOpenSettings, onEditConnection }: DatabasePageProps) {
  const session = useSession(connection.id);
  // A connection that failed and was then edited and saved gets a fresh try with what was
  // saved; an open session is left alone (it keeps working on what it opened).
  const shownRecord = useRef(connection);
  const { status, reconnect } = session;
  useEffect(() => {
    if (shownRecord.current === connection) return;
    shownRecord.current = connection;
    if (status === "error") reconnect();
  }, [connection, status, reconnect]);
  const [tables, setTables] = useState<string[]>([]);
  const panels = useDefaultLayout({ id: PANELS_ID, storage: localStorage, onlySaveAfterUserInteractions: true });
  const workspace = useWorkspaceTabs();
  const { tabs, active, openChats, openQueries, newChat, newQuery, activate } = workspace;
  const waitingTabs = useWaitingTabs();
  const keptQueries = useKeptQueryTabs(connection.id, openQueries, workspace.restoreQueries);
  // Move on after each command of an editor, so the sidebar reads its history again, and
  // its tables too when the command may have changed them.
  const [historyVersion, setHistoryVersion] = useState(0);
  const [schemaVersion, setSchemaVersion] = useState(0);
  const queryRan = useCallback((schemaChanged: boolean) => {
    setHistoryVersion((version) => version + 1);
    if (schemaChanged) setSchemaVersion((version) => version + 1);
  }, []);
  useEffect(() => onNewQuery(() => newQuery()), [newQuery]);
  const queryTable = useCallback(
    (name: string, schema?: string) => newQuery(selectFromTable(name, dialectOfDbType(connection.type), schema)),
    [newQuery, connection.type],
  );
  const closeTab = (id: string) => {
    // The last tab never closes; a query tab that does is forgotten by the store too.
    if (tabs.tabs.length > 1 && openQueries.some((query) => query.id === id)) keptQueries.forget(id);
    workspace.close(id);
  };

  const disconnectAndLeave = () => {
    session.disconnect();
    onBack();
  };

  return (
    <div data-testid="workspace" data-session-id={session.sessionId ?? ""} className="flex h-screen flex-col bg-background text-foreground">
      <TopBar
        activeLabel={active.label}
        activeKind={active.type}
        connectionName={connection.name}
        connectionType={connection.type}
        envLabel={getEnvLabel(connection.metadata)}
        status={session.status}
        onBack={onBack}
        onDisconnect={disconnectAndLeave}
        onReconnect={session.reconnect}
        onOpenSettings={onOpenSettings}
      />
      <Group
        id={PANELS_ID}
        orientation="horizontal"
        className="min-h-0 flex-1"
        defaultLayout={panels.defaultLayout}
        onLayoutChanged={panels.onLayoutChanged}
      >
        <Panel id="sidebar-pane" defaultSize="20%" minSize="14%" maxSize="35%">
          <Sidebar
            sessionId={session.sessionId}
            dbType={connection.type}
            onTablesLoaded={setTables}
            onOpenTable={workspace.openTable}
            chatTabs={openChats}
            activeId={tabs.activeId}
            onActivateChat={activate}
            onNewSession={() => newChat()}
            connectionId={connection.id}
            chatTexts={workspace.chatTexts}
            openSavedIds={workspace.openSavedIds}
            savedVersion={workspace.savedVersion}
            onOpenSavedChat={(id) => void workspace.openSaved(id)}
            connectError={session.status === "error" ? (session.error ?? "") : null}
            onRetryConnect={session.reconnect}
            onEditConnection={onEditConnection}
            onNewQuery={newQuery}
            onQueryTable={queryTable}
            historyVersion={historyVersion}
            schemaVersion={schemaVersion}
          />
        </Panel>
        <Separator
          data-testid="panel-divider"
          className="w-px cursor-col-resize bg-line outline-none hover:bg-primary/40 data-[separator=active]:bg-primary/40"
        />
        <Panel id="main-pane" defaultSize="80%" minSize="40%">
          <div className="flex h-full min-w-0 flex-col">
            <TabBar
              tabs={tabs.tabs}
              activeId={tabs.activeId}
              onTabClick={activate}
              onTabClose={closeTab}
              onNewTab={() => newChat()}
              waiting={waitingTabs.waiting}
            />
            <div className="relative min-h-0 flex-1">
              {active.type === "table" && session.sessionId ? (
                <TableViewer
                  key={active.id}
                  sessionId={session.sessionId}
                  tableName={active.tableName}
                  view={workspace.viewOf(active.id)}
                  onViewChange={(view) => workspace.setView(active.id, view)}
                  onOpenInChat={(query) => newChat(query)}
                  dbType={connection.type}
                  readOnly={connection.readOnly ?? false}
                />
              ) : (
                <NoSession status={session.status} error={session.error} onRetry={session.reconnect} />
              )}
              {openChats.map((chat) => (
                <div key={chat.id} className={chat.id === tabs.activeId ? "absolute inset-0" : "hidden"}>
                  <Suspense fallback={<Loading text="Loading chat…" />}>
                    <ChatPanel
                      chatId={chat.id}
                      sessionId={session.sessionId}
                      connection={connection}
                      tables={tables}
                      initialInput={chat.initialInput}
                      active={chat.id === tabs.activeId}
                      label={chat.label}
                      saved={chat.saved}
                      onSaved={(saved) => workspace.chatSaved(chat.id, saved)}
                      onWaitingChange={waitingTabs.handlerFor(chat.id)}
                      onOpenSettings={onOpenSettings}
                      onOpenInEditor={newQuery}
                    />
                  </Suspense>
                </div>
              ))}
              {openQueries.map((query) => (
                <div key={query.id} className={query.id === tabs.activeId ? "absolute inset-0" : "hidden"}>
                  <Suspense fallback={<Loading text="Loading editor…" />}>
                    <QueryPanel
                      tabId={query.id}
                      title={query.label}
                      initialSql={query.sql}
                      sessionId={session.sessionId}
                      dbType={connection.type}
                      onTextChange={keptQueries.textChanged}
                      onRan={queryRan}
                      active={query.id === tabs.activeId}
                    />
                  </Suspense>
                </div>
              ))}
            </div>
          </div>
        </Panel>
      </Group>
      <StatusBar type={connection.type} name={connection.name} readOnly={Boolean(connection.readOnly)} />
    </div>
  );
}

/** Beneath the tab views: what a table tab shows while there is no session. */
function NoSession({ status, error, onRetry }: { status: string; error: string | null; onRetry: () => void }) {
  if (status === "connecting") return <Loading text="Connecting to database..." />;
  if (status === "error") {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
        <p data-testid="session-error" className="text-[13px] text-destructive">
          Failed to connect: {error}
        </p>
        <button type="button" onClick={onRetry} className="text-[13px] text-primary underline-offset-4 hover:underline">
          Retry connection
        </button>
      </div>
    );
  }
  return null;
}

function Loading({ text }: { text: string }) {
  return (
    <div className="flex h-full items-center justify-center gap-2 text-[13px] text-muted-foreground">
      <Loader2 className="size-4 animate-spin" />
      {text}
    </div>
  );
}
