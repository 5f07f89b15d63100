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
  /** Saves a new connection, or the edited one when its id is given; then reloads the list. */
  handleSave: (record: ConnectionInput, editedId?: number) => Promise<void>;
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
      if (editedId !== undefined) {
        // A failed update is logged by the bridge; the reload shows the record unchanged.
        await updateConnection(editedId, record);
      } else {
        // A failed create rejects, so the form stays open.
        await createConnection(record);
      }
      await loadConnections();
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
