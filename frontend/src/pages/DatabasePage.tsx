import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { Group, Panel, Separator, useDefaultLayout } from "react-resizable-panels";
import type { Connection } from "@/lib/bridge";
import { getEnvLabel } from "@/lib/envLabels";
import { useWaitingTabs, useWorkspaceTabs } from "@/hooks/useWorkspaceTabs";
import { useSession } from "@/hooks/useSession";
import { ChatPanel } from "@/components/chat/ChatPanel";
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

/** The save id of the pane layout in local storage. */
export const PANELS_ID = "veltrano-panels";

/**
 * The workspace of one saved connection: its browsing session, the sidebar beside a strip
 * of chat and table tabs, and the bars above and below.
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
  const { tabs, active, openChats, newChat, activate } = workspace;
  const waitingTabs = useWaitingTabs();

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
              onTabClose={workspace.close}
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
                />
              ) : (
                <NoSession status={session.status} error={session.error} onRetry={session.reconnect} />
              )}
              {openChats.map((chat) => (
                <div key={chat.id} className={chat.id === tabs.activeId ? "absolute inset-0" : "hidden"}>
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
                  />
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
  if (status === "connecting") {
    return (
      <div className="flex h-full items-center justify-center gap-2 text-[13px] text-muted-foreground">
        <Loader2 className="size-4 animate-spin" />
        Connecting to database...
      </div>
    );
  }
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
