import { useCallback, useEffect, useState } from "react";
import {
  createConnection,
  deleteConnection,
  listConnections,
  updateConnection,
  type Connection,
  type ConnectionInput,
} from "@/lib/bridge";

export interface UseConnections {
  connections: Connection[];
  loading: boolean;
  loadConnections: () => Promise<void>;
  /**
   * Saves a new connection, or the edited one when its id is given (an edit without a typed
   * password keeps the saved one); then reloads the list. Answers the connection as saved,
   * or nothing when an update failed.
   */
  handleSave: (record: ConnectionInput, editedId?: number) => Promise<Connection | undefined>;
  /** Deletes and reloads; answers whether the deleted connection was the current one. */
  handleDelete: (connection: Connection, currentId?: number) => Promise<boolean>;
}

/** The saved connections, loaded on mount and again after every change. */
export function useConnections(): UseConnections {
  const [connections, setConnections] = useState<Connection[]>([]);
  const [loading, setLoading] = useState(true);

  const loadConnections = useCallback(async () => {
    setLoading(true);
    const list = await listConnections();
    setConnections(list ?? []);
    setLoading(false);
  }, []);

  useEffect(() => {
    void loadConnections();
  }, [loadConnections]);

  const handleSave = useCallback(
    async (record: ConnectionInput, editedId?: number) => {
      // A failed update is logged by the bridge; the reload shows the record unchanged. A
      // failed create rejects, so the form stays open.
      const saved =
        editedId !== undefined ? await updateConnection(editedId, record, true) : await createConnection(record);
      await loadConnections();
      return saved;
    },
    [loadConnections],
  );

  const handleDelete = useCallback(
    async (connection: Connection, currentId?: number) => {
      await deleteConnection(connection.id);
      await loadConnections();
      return connection.id === currentId;
    },
    [loadConnections],
  );

  return { connections, loading, loadConnections, handleSave, handleDelete };
}
