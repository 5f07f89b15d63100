// The tables and columns the editor completes, asked of the backend only when first needed
// and kept for the session: every query tab of a workspace shares one session, and a
// reconnect brings a new session id and so a fresh cache. A failed load is forgotten, so
// the next keystroke that needs it asks again.
import { getTableSchema, listTables, type ColumnMeta } from "@/lib/bridge";

export interface SchemaSource {
  tables: () => Promise<string[]>;
  columns: (table: string) => Promise<ColumnMeta[]>;
}

export interface SchemaLoaders {
  listTables: (sessionId: string) => Promise<string[]>;
  getTableSchema: (sessionId: string, table: string) => Promise<ColumnMeta[]>;
}

const BRIDGE_LOADERS: SchemaLoaders = { listTables, getTableSchema };

/** A cache of one session's names, loading each piece on first use. */
export function makeSchemaSource(sessionId: string, loaders: SchemaLoaders = BRIDGE_LOADERS): SchemaSource {
  let tables: Promise<string[]> | null = null;
  const columns = new Map<string, Promise<ColumnMeta[]>>();
  const forgetOnFailure = <T,>(promise: Promise<T>, forget: () => void, fallback: T) =>
    promise.catch((failure: unknown) => {
      console.error("Failed to load names for completion:", failure);
      forget();
      return fallback;
    });
  return {
    tables: () => {
      tables ??= forgetOnFailure(loaders.listTables(sessionId), () => (tables = null), [] as string[]);
      return tables;
    },
    columns: (table) => {
      let found = columns.get(table);
      if (!found) {
        found = forgetOnFailure(loaders.getTableSchema(sessionId, table), () => columns.delete(table), [] as ColumnMeta[]);
        columns.set(table, found);
      }
      return found;
    },
  };
}

const sources = new Map<string, SchemaSource>();

/** The shared cache of a session's names. */
export function sessionSchema(sessionId: string): SchemaSource {
  let source = sources.get(sessionId);
  if (!source) {
    source = makeSchemaSource(sessionId);
    sources.set(sessionId, source);
  }
  return source;
}

/** Drops what is known of a session's names; the next completion asks again. */
export function forgetSessionSchema(sessionId: string): void {
  sources.delete(sessionId);
}
