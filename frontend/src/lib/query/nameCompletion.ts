// The table and column names offered at a spot of the editor's text, from the session's
// names (loaded as needed). Keywords come from the editor's own dialect list.
import type { SqlDialect } from "@/lib/sqlLexer";
import { completionPlace, quoteIfNeeded, tableOfQualifier, tablesInStatement } from "./completion";
import type { SchemaSource } from "./schemaCache";
import { splitStatements, statementAt } from "./statements";

export interface NameOption {
  label: string;
  type: "table" | "column";
  /** A column's type, or the table a column belongs to. */
  detail?: string;
}

export interface NameCompletions {
  /** Where the replaced word starts. */
  from: number;
  options: NameOption[];
}

/** The names to offer at `pos`, or null when nothing fits there (inside a string or a comment). */
export async function nameCompletions(
  text: string,
  pos: number,
  dialect: SqlDialect,
  schema: SchemaSource,
): Promise<NameCompletions | null> {
  const place = completionPlace(text.slice(0, pos), dialect);
  if (place.kind === "none") return null;
  const statement = statementAt(splitStatements(text, dialect), pos);
  const statementText = statement && statement.start <= pos ? text.slice(statement.start, Math.max(statement.end, pos)) : "";
  const tables = await schema.tables();
  const named = tablesInStatement(statementText, dialect, tables);

  if (place.kind === "member") {
    const table = tableOfQualifier(place.qualifier, named, tables);
    if (!table) return null;
    const columns = await schema.columns(table);
    return {
      from: place.from,
      options: columns.map((column) => ({ label: quoteIfNeeded(column.name, dialect), type: "column", detail: column.type })),
    };
  }

  const options: NameOption[] = tables.map((table) => ({ label: quoteIfNeeded(table, dialect), type: "table" }));
  const inStatement = [...new Set(named.values())];
  for (const table of inStatement) {
    for (const column of await schema.columns(table)) {
      options.push({ label: quoteIfNeeded(column.name, dialect), type: "column", detail: inStatement.length > 1 ? table : column.type });
    }
  }
  return { from: place.from, options };
}
