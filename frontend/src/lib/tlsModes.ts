// How a connection to a server is encrypted. The backend knows four modes by libpq's names;
// MySQL and MariaDB call the same four levels by their own names, which the form shows.

export type SslMode = "disable" | "require" | "verify-ca" | "verify-full";

export interface SslModeOption {
  value: SslMode;
  label: string;
}

const POSTGRES_MODES: readonly SslModeOption[] = [
  { value: "disable", label: "disable" },
  { value: "require", label: "require" },
  { value: "verify-ca", label: "verify-ca" },
  { value: "verify-full", label: "verify-full" },
];

const MYSQL_MODES: readonly SslModeOption[] = [
  { value: "disable", label: "off" },
  { value: "require", label: "required" },
  { value: "verify-ca", label: "verify CA" },
  { value: "verify-full", label: "verify identity" },
];

/** The modes in the engine's own words. */
export function sslModeOptions(type: string): readonly SslModeOption[] {
  return type === "mysql" ? MYSQL_MODES : POSTGRES_MODES;
}

export function isSslMode(text: unknown): text is SslMode {
  return POSTGRES_MODES.some((option) => option.value === text);
}

/**
 * The mode the plain SSL switch stands for when on: PostgreSQL "require"; MySQL a certificate
 * checked against the system's roots and the host name, as MySQL connections always were.
 */
export function switchedOnMode(type: string): SslMode {
  return type === "mysql" ? "verify-full" : "require";
}

/** Whether the mode checks the server's certificate (and so wants a CA file or the system's roots). */
export function verifiesCertificate(mode: SslMode): boolean {
  return mode === "verify-ca" || mode === "verify-full";
}
