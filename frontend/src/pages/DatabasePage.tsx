import { useCallback, useMemo, useState } from "react";
import { Loader2 } from "lucide-react";
import { Group, Panel, Separator, useDefaultLayout } from "react-resizable-panels";
import { loadSavedChat, type Connection, type SavedChat } from "@/lib/bridge";
import { chatSearchText, fromSavedChat } from "@/lib/chat/savedChat";
import { getEnvLabel } from "@/lib/envLabels";
import {
  activateTab,
  activeTab,
  addChat,
  chatTabs,
  closeTab,
  initialTabs,
  openSavedChat,
  openTable,
  type TabsState,
} from "@/lib/workspaceTabs";
import { useSession } from "@/hooks/useSession";
import { ChatPanel } from "@/components/chat/ChatPanel";
import { TableViewer } from "@/components/table/TableViewer";
import { INITIAL_TABLE_VIEW, type TableView } from "@/components/table/tableView";
import { Sidebar } from "@/components/workspace/Sidebar";
import { StatusBar } from "@/components/workspace/StatusBar";
import { TabBar } from "@/components/workspace/TabBar";
import { TopBar } from "@/components/workspace/TopBar";

export interface DatabasePageProps {
  connection: Connection;
  onBack: () => void;
  onOpenSettings: () => void;
}

/** The save id of the pane layout in local storage. */
export const PANELS_ID = "veltrano-panels";

/**
 * The workspace of one saved connection: its browsing session, the sidebar beside a strip
 * of chat and table tabs, and the bars above and below.
 */
export function DatabasePage({ connection, onBack, onOpenSettings }: DatabasePageProps) {
  const session = useSession(connection.id);
  const [tabs, setTabs] = useState<TabsState>(() => initialTabs());
  const [tables, setTables] = useState<string[]>([]);
  // Each table tab's place in its table, for as long as the tab exists.
  const [views, setViews] = useState<Record<string, TableView>>({});
  const panels = useDefaultLayout({ id: PANELS_ID, storage: localStorage, onlySaveAfterUserInteractions: true });
  // What each chat tab last saved: its saved chat's id and its texts, for the history view.
  const [savedByTab, setSavedByTab] = useState<Record<string, { id: string; text: string }>>({});
  const [savedVersion, setSavedVersion] = useState(0);

  const active = activeTab(tabs);
  const newChat = useCallback((initialInput?: string) => setTabs((state) => addChat(state, initialInput)), []);
  const open = useCallback((name: string) => setTabs((state) => openTable(state, name)), []);
  const activate = useCallback((id: string) => setTabs((state) => activateTab(state, id)), []);
  const close = useCallback((id: string) => {
    setTabs((state) => closeTab(state, id));
    setViews(({ [id]: _gone, ...rest }) => rest);
  }, []);

  const openChats = chatTabs(tabs);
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
            onOpenTable={open}
            chatTabs={openChats}
            activeId={tabs.activeId}
            onActivateChat={activate}
            onNewSession={() => newChat()}
            connectionId={connection.id}
            chatTexts={chatTexts}
            openSavedIds={openSavedIds}
            savedVersion={savedVersion}
            onOpenSavedChat={(id) => void openSaved(id)}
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
              onTabClose={close}
              onNewTab={() => newChat()}
            />
            <div className="relative min-h-0 flex-1">
              {active.type === "table" && session.sessionId ? (
                <TableViewer
                  key={active.id}
                  sessionId={session.sessionId}
                  tableName={active.tableName}
                  view={views[active.id] ?? INITIAL_TABLE_VIEW}
                  onViewChange={(view) => setViews((all) => ({ ...all, [active.id]: view }))}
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
                    onSaved={(saved) => chatSaved(chat.id, saved)}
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
