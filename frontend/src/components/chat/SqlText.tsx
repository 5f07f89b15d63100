import { useMemo } from "react";
import { cn } from "@/lib/utils";
import { sqlPieces, type SqlPart } from "@/lib/sqlDisplay";
import { dialectOfDbType, lexSql } from "@/lib/sqlLexer";

export interface SqlTextProps {
  /** The statement, drawn exactly as it will run. */
  sql: string;
  /** The connection's type ("sqlite", "postgres", "mysql", ...): it picks the lexical rules. */
  dbType?: string;
  className?: string;
}

const EXECUTABLE_COMMENT_TITLE = "MariaDB and MySQL run what is inside this comment";

function Part({ part }: { part: SqlPart }) {
  switch (part.kind) {
    case "text":
      return <>{part.source}</>;
    case "escape":
      return (
        <span className="sql-badge sql-escape" role="img" aria-label={part.label} title={part.label}>
          {part.codePoint}
        </span>
      );
    case "spaces": {
      const label = `${part.source.length} spaces`;
      return (
        <span className="sql-badge sql-spaces" role="img" aria-label={label} title={label}>
          {label}
        </span>
      );
    }
    case "carriageReturn":
      return (
        <>
          <span className="sql-badge sql-escape" role="img" aria-label="U+000D carriage return" title="U+000D carriage return">
            CR ↵
          </span>
          <br />
        </>
      );
  }
}

/**
 * A statement drawn so that it cannot look like anything other than what runs: invisible and
 * direction characters as escape badges, long lines wrapped, each token isolated from the
 * text around it, and colours from the connection's own lexical rules (so a comment or a
 * string looks like one exactly where the engine sees one).
 */
export function SqlText({ sql, dbType = "", className }: SqlTextProps) {
  const pieces = useMemo(() => sqlPieces(sql, lexSql(sql, dialectOfDbType(dbType))), [sql, dbType]);
  return (
    <pre dir="ltr" translate="no" className={cn("sql-text font-mono", className)} data-testid="sql-text">
      {pieces.map((piece, index) => (
        <span
          key={index}
          className={`sql-${piece.tone}`}
          title={piece.tone === "executableComment" ? EXECUTABLE_COMMENT_TITLE : undefined}
        >
          {piece.parts.map((part, at) => (
            <Part key={at} part={part} />
          ))}
        </span>
      ))}
    </pre>
  );
}
