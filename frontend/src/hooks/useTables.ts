import { useCallback, useEffect, useRef, useState } from "react";
import { getTableSchema, listObjects, type ColumnMeta, type DbObject } from "@/lib/bridge";
import { objectRef } from "@/lib/dbObjects";
import { messageOf } from "@/lib/utils";

export interface Tables {
  objects: DbObject[];
  loading: boolean;
  error: string | null;
}

/**
 * The session's tables and views, read once per session id (a reconnect brings a new id and
 * a fresh list) and again whenever `version` moves on; the names they open by are handed to
 * `onLoaded` as they arrive. An answer for a session left meanwhile is dropped.
 */
export function useTables(
  sessionId: string | null,
  onLoaded: (names: string[]) => void,
  version = 0,
  dbType = "",
): Tables {
  const [objects, setObjects] = useState<DbObject[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // The session whose list is shown: reading it again keeps it in view, without the spinner.
  const shownFor = useRef<string | null>(null);

  useEffect(() => {
    if (!sessionId) return;
    let current = true;
    if (shownFor.current !== sessionId) setLoading(true);
    setError(null);
    listObjects(sessionId)
      .then((listed) => {
        if (!current) return;
        shownFor.current = sessionId;
        setObjects(listed);
        onLoaded(listed.map((object) => objectRef(object, dbType)));
      })
      .catch((failure: unknown) => {
        if (!current) return;
        console.error("Failed to fetch tables:", failure);
        setError(messageOf(failure, "Failed to fetch tables"));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [sessionId, onLoaded, version, dbType]);

  return { objects, loading, error };
}

export interface TableColumns {
  /** null until asked for. */
  columns: ColumnMeta[] | null;
  loading: boolean;
  /** Asks for the columns unless they are here or on their way. */
  load: () => void;
}

/**
 * One table's columns, asked for on the first `load` and kept for as long as the caller
 * lives; a failed load reads as no columns and is not tried again.
 */
export function useTableColumns(sessionId: string | null, tableName: string): TableColumns {
  const [columns, setColumns] = useState<ColumnMeta[] | null>(null);
  const [loading, setLoading] = useState(false);

  const load = useCallback(() => {
    if (columns !== null || loading || !sessionId) return;
    setLoading(true);
    getTableSchema(sessionId, tableName)
      .catch((failure: unknown) => {
        console.error("Failed to fetch columns:", failure);
        return [] as ColumnMeta[];
      })
      .then((loaded) => {
        setColumns(loaded);
        setLoading(false);
      });
  }, [columns, loading, sessionId, tableName]);

  return { columns, loading, load };
}
