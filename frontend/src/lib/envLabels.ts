// Environment labels that a user attaches to a saved connection. The label lives in the
// connection's metadata text as {"envLabel": key}; every screen shows it as a coloured pill.

export type EnvLabel = "local" | "dev" | "staging" | "production";

export interface EnvConfig {
  label: string;
  /** Text and dot colour. */
  color: string;
  /** Pill background. */
  bg: string;
}

export const ENV_CONFIGS: Record<EnvLabel, EnvConfig> = {
  local: { label: "Local", color: "#6b7280", bg: "#f3f4f6" },
  dev: { label: "Dev", color: "#2563eb", bg: "#dbeafe" },
  staging: { label: "Staging", color: "#d97706", bg: "#fef3c7" },
  production: { label: "Production", color: "#dc2626", bg: "#fee2e2" },
};

export const ENV_LABEL_ORDER: readonly EnvLabel[] = ["local", "dev", "staging", "production"];

function isEnvLabel(value: unknown): value is EnvLabel {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(ENV_CONFIGS, value);
}

/**
 * The label kept in a connection's metadata, given as JSON text or as an already decoded
 * object; undefined for no metadata, text that is not JSON, or any other value.
 */
export function getEnvLabel(metadata: unknown): EnvLabel | undefined {
  let decoded = metadata;
  if (typeof metadata === "string") {
    try {
      decoded = JSON.parse(metadata);
    } catch {
      return undefined;
    }
  }
  if (decoded === null || typeof decoded !== "object") {
    return undefined;
  }
  const label = (decoded as { envLabel?: unknown }).envLabel;
  return isEnvLabel(label) ? label : undefined;
}

/** The metadata text that stores `label`, or undefined (no metadata) for no label. */
export function envMetadata(label: EnvLabel | undefined): string | undefined {
  return label ? JSON.stringify({ envLabel: label }) : undefined;
}
