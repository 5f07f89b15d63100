import { useEffect, useRef, useState } from "react";
import { onOpenSettings, type Connection, type ConnectionInput } from "@/lib/bridge";
import { useConnections } from "@/hooks/useConnections";
import { ConnectionForm } from "@/components/connections/ConnectionForm";
import { DeleteConnectionDialog } from "@/components/connections/DeleteConnectionDialog";
import { Settings } from "@/components/Settings";
import { ThemeProvider } from "@/components/ThemeProvider";
import { ConnectionsPage } from "@/pages/ConnectionsPage";
import { DatabasePage } from "@/pages/DatabasePage";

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
  // The connection whose workspace is shown; the workspace opens and closes its session.
  const [current, setCurrent] = useState<Connection | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<Connection | null>(null);
  const [deleting, setDeleting] = useState<Connection | null>(null);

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

  const add = () => {
    setEditing(null);
    setFormOpen(true);
  };
  const edit = (connection: Connection) => {
    setEditing(connection);
    setFormOpen(true);
  };
  const save = async (record: ConnectionInput) => {
    const saved = await handleSave(record, editing?.id);
    // The open workspace follows an edit of its own connection (Edit connection after a
    // failed connect), so it can connect again with what was saved.
    if (saved && saved.id === current?.id) setCurrent(saved);
  };
  const remove = async (connection: Connection) => {
    setDeleting(null);
    if (await handleDelete(connection, current?.id)) {
      setCurrent(null);
    }
  };
  const openSettings = () => setSettingsOpen(true);

  return (
    <>
      {current ? (
        <DatabasePage
          key={current.id}
          connection={current}
          onBack={() => setCurrent(null)}
          onOpenSettings={openSettings}
          onEditConnection={() => edit(current)}
        />
      ) : (
        <ConnectionsPage
          connections={connections}
          loading={loading}
          onConnect={setCurrent}
          onAdd={add}
          onEdit={edit}
          onDelete={setDeleting}
          onOpenSettings={openSettings}
        />
      )}
      <ConnectionForm open={formOpen} onOpenChange={setFormOpen} onSave={save} connection={editing} />
      <DeleteConnectionDialog
        connection={deleting}
        onCancel={() => setDeleting(null)}
        onConfirm={(connection) => void remove(connection)}
      />
      <Settings open={settingsOpen} onOpenChange={setSettingsOpen} />
    </>
  );
}
