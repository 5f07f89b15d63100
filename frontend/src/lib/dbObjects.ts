// How the sidebar lays out the session's tables and views, and the name each one is opened
// and mentioned by: the same name the backend's table list gives, which the backend finds
// again in its catalogue.
import type { DbObject } from "@/lib/bridge";
import { quoteName } from "@/lib/query/completion";
import { dialectOfDbType } from "@/lib/sqlLexer";

/** An object with the name the backend takes it back by. */
export interface ListedObject extends DbObject {
  ref: string;
}

/** One schema's objects: tables (foreign tables among them), then views of both kinds. */
export interface SchemaGroup {
  schema: string;
  tables: ListedObject[];
  views: ListedObject[];
}

/** The schema whose names go unqualified on PostgreSQL; it is listed first. */
export const DEFAULT_SCHEMA = "public";

/**
 * Whether names of the schema must carry it. Only PostgreSQL browses more than one schema:
 * MariaDB/MySQL list the connection's database and SQLite its main database, both bare.
 */
export function isQualified(schema: string, dbType: string): boolean {
  return dialectOfDbType(dbType) === "postgres" && schema !== DEFAULT_SCHEMA;
}

/**
 * The name to open an object by: bare in the default schema, as it always was; otherwise
 * schema.name, each part quoted where PostgreSQL would read it otherwise.
 */
export function objectRef(object: DbObject, dbType: string): string {
  if (!isQualified(object.schema, dbType)) return object.name;
  const part = (name: string) => (/^[a-z_][a-z0-9_$]*$/.test(name) ? name : quoteName(name, "postgres"));
  return `${part(object.schema)}.${part(object.name)}`;
}

export function isView(object: DbObject): boolean {
  return object.kind === "view" || object.kind === "materialized view";
}

/**
 * The objects by schema, the default schema first and the others in the order they came
 * (the backend sorts them by name); each group's objects keep their order too.
 */
export function groupObjects(objects: readonly DbObject[], dbType: string): SchemaGroup[] {
  const groups = new Map<string, SchemaGroup>();
  for (const object of objects) {
    let group = groups.get(object.schema);
    if (!group) {
      group = { schema: object.schema, tables: [], views: [] };
      groups.set(object.schema, group);
    }
    const listed = { ...object, ref: objectRef(object, dbType) };
    (isView(object) ? group.views : group.tables).push(listed);
  }
  const all = [...groups.values()];
  return [...all.filter((group) => group.schema === DEFAULT_SCHEMA), ...all.filter((group) => group.schema !== DEFAULT_SCHEMA)];
}
