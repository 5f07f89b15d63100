import { Suspense, lazy, useEffect, useRef, useState } from "react";
import { onOpenSettings, type Connection, type ConnectionInput } from "@/lib/bridge";
import { useConnections } from "@/hooks/useConnections";
import { ThemeProvider } from "@/components/ThemeProvider";
import { ConnectionsPage } from "@/pages/ConnectionsPage";

// The connections page comes first; the workspace (grid, chat, Markdown, editor) is loaded
// when a connection is first opened, and each dialog when first shown.
const DatabasePage = lazy(() => import("@/pages/DatabasePage").then((module) => ({ default: module.DatabasePage })));
const ConnectionForm = lazy(() =>
  import("@/components/connections/ConnectionForm").then((module) => ({ default: module.ConnectionForm })),
);
const DeleteConnectionDialog = lazy(() =>
  import("@/components/connections/DeleteConnectionDialog").then((module) => ({ default: module.DeleteConnectionDialog })),
);
const Settings = lazy(() => import("@/components/Settings").then((module) => ({ default: module.Settings })));

/** Whether `open` has ever been true: a dialog loaded once stays, so it can animate closed. */
function useOnceOpened(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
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
  // The connection whose workspace is shown; the workspace opens and closes its session.
  const [current, setCurrent] = useState<Connection | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<Connection | null>(null);
  const [deleting, setDeleting] = useState<Connection | null>(null);
  const formLoaded = useOnceOpened(formOpen);
  const settingsLoaded = useOnceOpened(settingsOpen);
  const deleteLoaded = useOnceOpened(deleting !== null);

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
        <Suspense fallback={<div className="h-screen bg-background" />}>
          <DatabasePage
            key={current.id}
            connection={current}
            onBack={() => setCurrent(null)}
            onOpenSettings={openSettings}
            onEditConnection={() => edit(current)}
          />
        </Suspense>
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
      {formLoaded && (
        <Suspense fallback={null}>
          <ConnectionForm open={formOpen} onOpenChange={setFormOpen} onSave={save} connection={editing} />
        </Suspense>
      )}
      {deleteLoaded && (
        <Suspense fallback={null}>
          <DeleteConnectionDialog
            connection={deleting}
            onCancel={() => setDeleting(null)}
            onConfirm={(connection) => void remove(connection)}
          />
        </Suspense>
      )}
      {settingsLoaded && (
        <Suspense fallback={null}>
          <Settings open={settingsOpen} onOpenChange={setSettingsOpen} />
        </Suspense>
      )}
    </>
  );
}
