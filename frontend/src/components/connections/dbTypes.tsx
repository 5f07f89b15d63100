import { Cloud, Database, HardDrive, Server, type LucideProps } from "lucide-react";
import type { ComponentType } from "react";

type IconComponent = ComponentType<LucideProps>;

/** An elephant's head in one path, in the current colour, sized like the lucide icons. */
export function PostgresIcon({ size = 24, className, style }: LucideProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="currentColor"
      className={className}
      style={style}
      aria-hidden="true"
    >
      <path
        fillRule="evenodd"
        d="M13 3C8.6 3 5 6.1 5 10c0 1.9.8 3.6 2.2 4.9L7 20.2c0 .5.4.8.8.8h1.9c.4 0 .8-.3.8-.7l.4-3.4c.7.2 1.4.2 2.1.2v3.2c0 .4.3.7.7.7h1.8c.4 0 .7-.3.7-.7V16c1.1-.6 2-1.5 2.6-2.6.3 1 .3 2.3-.4 3.4-.3.4-.1 1 .4 1.1 1.8.3 3.1-1.5 3.1-3.6 0-1.4-.5-2.7-1.1-3.7C20.3 6.2 17.1 3 13 3Zm3 5.2a1 1 0 1 1 0 2 1 1 0 0 1 0-2Z"
      />
    </svg>
  );
}

export interface DbTypeDisplay {
  label: string;
  color: string;
  icon: IconComponent;
}

/** How the connections page shows each engine. Some engines here cannot be created yet. */
export const DB_TYPE_CONFIG: Record<string, DbTypeDisplay> = {
  postgres: { label: "PostgreSQL", color: "#5b5bd6", icon: PostgresIcon },
  mysql: { label: "MySQL", color: "#ec4899", icon: Database },
  mongodb: { label: "MongoDB", color: "#22c55e", icon: Cloud },
  sqlite: { label: "SQLite", color: "#16a34a", icon: HardDrive },
  mssql: { label: "SQL Server", color: "#ef4444", icon: Server },
  clickhouse: { label: "ClickHouse", color: "#f59e0b", icon: Server },
};

export function getDbTypeDisplay(type: string): DbTypeDisplay {
  return Object.prototype.hasOwnProperty.call(DB_TYPE_CONFIG, type)
    ? DB_TYPE_CONFIG[type]
    : { label: type, color: "#9898a6", icon: Database };
}

/** A square tile tinted with the engine's colour (alpha 0x18), holding its icon. */
export function DbTypeTile({ type, size }: { type: string; size: number }) {
  const { color, icon: Icon } = getDbTypeDisplay(type);
  return (
    <span
      className="flex shrink-0 items-center justify-center rounded-lg"
      style={{ width: size, height: size, backgroundColor: `${color}18`, color }}
    >
      <Icon size={Math.round(size / 2)} />
    </span>
  );
}
