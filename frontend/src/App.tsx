import { useCallback, useEffect, useRef, useState } from "react";
import { closeSession, createSession, onOpenSettings, type Connection, type ConnectionInput } from "@/lib/bridge";
import { messageOf } from "@/lib/utils";
import { useConnections } from "@/hooks/useConnections";
import { ConnectionForm } from "@/components/connections/ConnectionForm";
import { Settings } from "@/components/Settings";
import { ThemeProvider } from "@/components/ThemeProvider";
import { ConnectionsPage, type ConnectError } from "@/pages/ConnectionsPage";
import { DatabasePage } from "@/pages/DatabasePage";

interface OpenConnection {
  connection: Connection;
  sessionId: string;
}

/** The root: the connections page, or the page of the open connection, with the dialogs. */
export default function App() {
  return (
    <ThemeProvider>
      <Screens />
    </ThemeProvider>
  );
}

function Screens() {
  const { connections, loading, handleSave, handleDelete } = useConnections();
  const [current, setCurrent] = useState<OpenConnection | null>(null);
  const [connectingId, setConnectingId] = useState<number | undefined>(undefined);
  const [connectError, setConnectError] = useState<ConnectError | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<Connection | null>(null);

  // The menu's Settings item opens the same dialog as the gear buttons.
  useEffect(
    () =>
      onOpenSettings(() => {
        console.log("[Veltrano] open-settings received");
        setSettingsOpen(true);
      }),
    [],
  );

  // One console line once the first list is on screen (two frames on, so it has been
  // painted): the desktop smoke test and the start-up benchmark wait for it.
  const listShown = useRef(false);
  useEffect(() => {
    if (loading || listShown.current) return;
    listShown.current = true;
    const count = connections.length;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => console.log(`[Veltrano] connections list shown: ${count} saved`)),
    );
  }, [loading, connections.length]);

  // A connect that fails leaves the user on the connections page with the reason shown.
  const connect = useCallback(
    async (connection: Connection) => {
      if (connectingId !== undefined) return;
      setConnectingId(connection.id);
      setConnectError(null);
      try {
        const sessionId = await createSession(connection.id);
        setCurrent({ connection, sessionId });
      } catch (failure) {
        const message = typeof failure === "string" && failure ? failure : messageOf(failure, "Failed to create session");
        setConnectError({ connectionId: connection.id, message });
      } finally {
        setConnectingId(undefined);
      }
    },
    [connectingId],
  );

  const leave = useCallback((open: OpenConnection | null) => {
    setCurrent(null);
    if (open) {
      closeSession(open.sessionId).catch((failure: unknown) => console.error("Failed to close session:", failure));
    }
  }, []);

  const add = () => {
    setEditing(null);
    setFormOpen(true);
  };
  const edit = (connection: Connection) => {
    setEditing(connection);
    setFormOpen(true);
  };
  const save = (record: ConnectionInput) => handleSave(record, editing?.id);
  const remove = async (connection: Connection) => {
    if (await handleDelete(connection, current?.connection.id)) {
      leave(current);
    }
  };
  const openSettings = () => setSettingsOpen(true);

  return (
    <>
      {current ? (
        <DatabasePage
          connection={current.connection}
          sessionId={current.sessionId}
          onBack={() => leave(current)}
          onOpenSettings={openSettings}
        />
      ) : (
        <ConnectionsPage
          connections={connections}
          loading={loading}
          onConnect={(connection) => void connect(connection)}
          onAdd={add}
          onEdit={edit}
          onDelete={(connection) => void remove(connection)}
          onOpenSettings={openSettings}
          connectingId={connectingId}
          connectError={connectError}
        />
      )}
      <ConnectionForm open={formOpen} onOpenChange={setFormOpen} onSave={save} connection={editing} />
      <Settings open={settingsOpen} onOpenChange={setSettingsOpen} />
    </>
  );
}
