// Declared column types as the sidebar and the grid's headers show them.

export type ColTypeIcon = "hash" | "letter" | "toggle" | "calendar";

// Tested in this order on the lower-cased type; the first match wins, so "tinyint(1)" is a
// number and "point" (it contains "int") is one too.
const ICON_RULES: ReadonlyArray<[ReadonlyArray<string>, ColTypeIcon]> = [
  [["uuid", "int"], "hash"],
  [["varchar", "text", "char"], "letter"],
  [["bool"], "toggle"],
  [["timestamp", "date", "time"], "calendar"],
  [["numeric", "float", "double", "decimal"], "hash"],
];

/** The icon for a declared column type. */
export function colTypeIcon(declaredType: string): ColTypeIcon {
  const type = (declaredType ?? "").toLowerCase();
  for (const [needles, icon] of ICON_RULES) {
    if (needles.some((needle) => type.includes(needle))) return icon;
  }
  return "letter";
}

/**
 * The declared type without its first parenthesised part (from the first "(" to the last
 * ")"): varchar(255) reads varchar, numeric(10,2) unsigned reads numeric unsigned.
 */
export function shortenType(declaredType: string): string {
  const type = declaredType ?? "";
  const open = type.indexOf("(");
  const close = type.lastIndexOf(")");
  if (open < 0 || close < open) return type;
  return (type.slice(0, open) + type.slice(close + 1)).replace(/\s{2,}/g, " ").trim();
}
