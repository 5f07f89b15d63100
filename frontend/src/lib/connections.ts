// What the connections page derives from the saved connections: the search filter, the
// short address lines and the footer's count.
import type { Connection } from "./bridge";

/**
 * The connections whose name, host or database contains the search text, ignoring letter
 * case; all of them for a blank search. The text itself is not trimmed, so "a " finds
 * "a b" but not "ab".
 */
export function filterConnections(connections: readonly Connection[], search: string): Connection[] {
  if (!search.trim()) {
    return [...connections];
  }
  const needle = search.toLowerCase();
  return connections.filter((connection) =>
    [connection.name, connection.host, connection.database].some((field) =>
      (field ?? "").toLowerCase().includes(needle),
    ),
  );
}

/** "host:port" (the port only when set), else the database text, else "—". */
export function hostLine(connection: Connection): string {
  if (connection.host) {
    return connection.port ? `${connection.host}:${connection.port}` : connection.host;
  }
  return connection.database ?? "—";
}

/** The line under the preview card: where the connection goes and whether it is encrypted. */
export function summaryLine(connection: Connection): string {
  let where: string;
  if (connection.connectionString) {
    where = "Connection string · ";
  } else if (connection.host) {
    where = connection.host;
    if (connection.port) where += `:${connection.port}`;
    if (connection.database) where += `/${connection.database}`;
    where += " · ";
  } else {
    where = "No connection details · ";
  }
  return where + (connection.ssl ? "SSL encrypted" : "No SSL");
}

/** "1 saved connection", "3 saved connections". */
export function savedCountText(count: number): string {
  return `${count} saved connection${count === 1 ? "" : "s"}`;
}
