// The connection form's logic, free of React: the fields and their starting values, the
// field errors, the record sent for a test or a save, and the fingerprint that decides when
// a passed test no longer vouches for what the form holds.
import type { Connection, ConnectionInput, TestResult } from "./bridge";
import { envMetadata, getEnvLabel, type EnvLabel } from "./envLabels";
import { isSslMode, switchedOnMode, type SslMode } from "./tlsModes";

export type DbType = "postgres" | "mysql" | "sqlite";

export interface DbTypeOption {
  value: DbType;
  label: string;
  /** The port field's text when this type is chosen; empty for SQLite, which has no port. */
  defaultPort: string;
}

export const DB_TYPES: readonly DbTypeOption[] = [
  { value: "postgres", label: "PostgreSQL", defaultPort: "5432" },
  { value: "mysql", label: "MySQL", defaultPort: "3306" },
  { value: "sqlite", label: "SQLite", defaultPort: "" },
];

export interface FormState {
  name: string;
  /** One of DB_TYPES for new connections; an edited one keeps whatever type it was saved with. */
  type: string;
  host: string;
  port: string;
  database: string;
  username: string;
  password: string;
  connectionString: string;
  ssl: boolean;
  /**
   * The mode while `ssl` is on, when one was chosen; "" leaves it to the engine's meaning of
   * the switch (see effectiveSslMode).
   */
  sslMode: SslMode | "";
  /** Certificate files, as typed or chosen. */
  sslRootCert: string;
  sslCert: string;
  sslKey: string;
  useConnectionString: boolean;
  envLabel: EnvLabel | undefined;
  readOnly: boolean;
  /** SQLite: the test makes the file when it is missing (else a missing file fails). */
  createFile: boolean;
  /** PostgreSQL and MySQL: reach the server through an SSH server. */
  sshEnabled: boolean;
  sshHost: string;
  sshPort: string;
  sshUser: string;
  sshAuth: SshAuth;
  sshKeyPath: string;
  /** The SSH password or the key's passphrase, as typed; the saved one is never fetched. */
  sshSecret: string;
  /** The fingerprint of the SSH server's key the user trusted, "SHA256:..."; empty for none. */
  sshHostKey: string;
}

export type SshAuth = "password" | "key";

export const DEFAULT_SSH_PORT = "22";

/** The SSH part of a form that has none: the switch off, the usual port, password login. */
const NO_SSH = {
  sshEnabled: false,
  sshHost: "",
  sshPort: DEFAULT_SSH_PORT,
  sshUser: "",
  sshAuth: "password" as SshAuth,
  sshKeyPath: "",
  sshSecret: "",
  sshHostKey: "",
};

/** The fields that are validated, and so tracked as touched. */
export type ValidatedField = "name" | "host" | "database" | "connectionString" | "sshHost" | "sshUser" | "sshKeyPath";
export const VALIDATED_FIELDS: readonly ValidatedField[] = [
  "name",
  "host",
  "database",
  "connectionString",
  "sshHost",
  "sshUser",
  "sshKeyPath",
];

export type ValidationErrors = Partial<Record<ValidatedField, string>>;

/** The form's fields when it opens: empty for a new connection, the saved values when editing. */
export function initialFormState(connection?: Connection | null): FormState {
  if (!connection) {
    return {
      name: "",
      type: "postgres",
      host: "localhost",
      port: "5432",
      database: "",
      username: "",
      password: "",
      connectionString: "",
      ssl: false,
      sslMode: "",
      sslRootCert: "",
      sslCert: "",
      sslKey: "",
      useConnectionString: false,
      envLabel: undefined,
      readOnly: false,
      createFile: false,
      ...NO_SSH,
    };
  }
  const type = connection.type || "postgres";
  // A saved mode that only says what the switch says anyway is left to the switch, so an
  // older connection's record stays as it was.
  const savedMode = isSslMode(connection.sslMode) && connection.sslMode !== switchedOnMode(type) ? connection.sslMode : "";
  return {
    name: connection.name ?? "",
    type,
    host: connection.host || "localhost",
    port: connection.port === undefined || connection.port === null ? "5432" : String(connection.port),
    database: connection.database ?? "",
    username: connection.username ?? "",
    // The saved password is never fetched: an empty field keeps it (for the test and the save).
    password: "",
    connectionString: connection.connectionString ?? "",
    ssl: Boolean(connection.ssl) && connection.sslMode !== "disable",
    sslMode: savedMode === "disable" ? "" : savedMode,
    sslRootCert: connection.sslRootCert ?? "",
    sslCert: connection.sslCert ?? "",
    sslKey: connection.sslKey ?? "",
    useConnectionString: Boolean(connection.connectionString),
    envLabel: getEnvLabel(connection.metadata),
    readOnly: Boolean(connection.readOnly),
    createFile: false,
    ...(connection.sshEnabled
      ? {
          sshEnabled: true,
          sshHost: connection.sshHost ?? "",
          sshPort: connection.sshPort ? String(connection.sshPort) : DEFAULT_SSH_PORT,
          sshUser: connection.sshUser ?? "",
          sshAuth: connection.sshAuth === "key" ? "key" : "password",
          sshKeyPath: connection.sshKeyPath ?? "",
          sshSecret: "",
          sshHostKey: connection.sshHostKey ?? "",
        }
      : NO_SSH),
  };
}

/** Whether the form's engine can go through an SSH tunnel and the user turned it on. */
export function usesSsh(form: FormState): boolean {
  return form.type !== "sqlite" && form.sshEnabled;
}

/** A new type brings its default port and the host-and-port mode; other fields keep their text. */
export function withType(form: FormState, type: DbType): FormState {
  const option = DB_TYPES.find((candidate) => candidate.value === type);
  return { ...form, type, port: option?.defaultPort ?? "", useConnectionString: false };
}

export function getValidationErrors(form: FormState): ValidationErrors {
  const errors: ValidationErrors = {};
  if (!form.name.trim()) {
    errors.name = "Connection name is required";
  }
  if (form.type === "sqlite") {
    if (!form.database.trim()) {
      errors.database = "File path is required";
    }
  } else if (form.useConnectionString) {
    if (!form.connectionString.trim()) {
      errors.connectionString = "Connection string is required";
    }
  } else {
    if (!form.host.trim()) {
      errors.host = "Host is required";
    }
    if (!form.database.trim()) {
      errors.database = "Database name is required";
    }
  }
  if (usesSsh(form)) {
    if (!form.sshHost.trim()) {
      errors.sshHost = "SSH host is required";
    }
    if (!form.sshUser.trim()) {
      errors.sshUser = "SSH user is required";
    }
    if (form.sshAuth === "key" && !form.sshKeyPath.trim()) {
      errors.sshKeyPath = "Private key file is required";
    }
  }
  return errors;
}

export function isValid(form: FormState): boolean {
  return Object.keys(getValidationErrors(form)).length === 0;
}

/** The port text read as a base-10 integer prefix: "54x" is 54; "" and "x" are null. */
export function parsePort(text: string): number | null {
  const port = Number.parseInt(text, 10);
  return Number.isNaN(port) ? null : port;
}

/** The mode the form stands for: off, the one chosen, or what the switch means for the engine. */
export function effectiveSslMode(form: FormState): SslMode {
  if (!form.ssl) return "disable";
  return form.sslMode || switchedOnMode(form.type);
}

/**
 * The encryption choices beyond the switch, when there are any: the mode chosen and the files
 * given. A form that uses only the switch has none, and its record and fingerprint stay as
 * they always were.
 */
function tlsChoices(form: FormState): Pick<ConnectionInput, "sslMode" | "sslRootCert" | "sslCert" | "sslKey"> | null {
  if (!form.ssl || form.type === "sqlite") return null;
  const choices: Pick<ConnectionInput, "sslMode" | "sslRootCert" | "sslCert" | "sslKey"> = {};
  if (form.sslMode) choices.sslMode = form.sslMode;
  if (form.sslRootCert) choices.sslRootCert = form.sslRootCert;
  if (form.sslCert) choices.sslCert = form.sslCert;
  if (form.sslKey) choices.sslKey = form.sslKey;
  return Object.keys(choices).length > 0 ? choices : null;
}

/** The record sent for a test or a save: only the fields of the chosen engine and mode. */
export function buildConnectionRecord(form: FormState): ConnectionInput {
  const record: ConnectionInput = { name: form.name, type: form.type, ssl: form.ssl };
  const metadata = envMetadata(form.envLabel);
  if (metadata !== undefined) {
    record.metadata = metadata;
  }
  // Left out when off, so a writable connection's record is what it always was.
  if (form.readOnly) {
    record.readOnly = true;
  }
  if (form.type === "sqlite") {
    record.database = form.database;
  } else if (form.useConnectionString) {
    record.connectionString = form.connectionString;
  } else {
    record.host = form.host;
    record.port = parsePort(form.port);
    record.database = form.database;
    record.username = form.username || null;
    if (form.password) {
      record.password = form.password;
    }
  }
  // Left out when off, so a connection without a tunnel sends what it always sent.
  if (usesSsh(form)) {
    record.sshEnabled = true;
    record.sshHost = form.sshHost.trim();
    record.sshPort = parsePort(form.sshPort);
    record.sshUser = form.sshUser.trim();
    record.sshAuth = form.sshAuth;
    if (form.sshAuth === "key") {
      record.sshKeyPath = form.sshKeyPath.trim();
    }
    if (form.sshSecret) {
      record.sshSecret = form.sshSecret;
    }
    record.sshHostKey = form.sshHostKey;
  }
  return { ...record, ...tlsChoices(form) };
}

/**
 * The fields that decide where a test connects. Name, environment label and read-only are
 * not among them, so renaming after a passed test keeps the pass.
 */
export function connectionFingerprint(form: FormState): string {
  if (form.type === "sqlite") {
    return `sqlite:${form.database}`;
  }
  const { type, host, port, database, username, password, ssl } = form;
  let target = `conn:${form.connectionString}`;
  if (!form.useConnectionString) {
    const fields = `host:${[type, host, port, database, username, password, ssl].join(":")}`;
    const tls = tlsChoices(form);
    target = tls ? `${fields}:tls:${JSON.stringify([effectiveSslMode(form), tls])}` : fields;
  }
  if (!usesSsh(form)) {
    return target;
  }
  const { sshHost, sshPort, sshUser, sshAuth, sshKeyPath, sshSecret, sshHostKey } = form;
  return `${target}|ssh:${JSON.stringify([sshHost, sshPort, sshUser, sshAuth, sshKeyPath, sshSecret, sshHostKey])}`;
}

/** The fingerprint an SSH server offered that is not trusted yet, read from a test's error. */
export function untrustedHostKey(error: string | undefined): string | null {
  const match = /unknown SSH host key (SHA256:[A-Za-z0-9+/]+)/.exec(error ?? "");
  return match ? match[1] : null;
}

/**
 * The test gate: the shown outcome, the fingerprint of the last passed test, and, when a
 * saved connection is edited, the fingerprint of what was saved: while the form still
 * connects the way the saved connection does (a rename, a new label), it needs no test.
 */
export interface TestGate {
  outcome: TestResult | null;
  passedFingerprint: string | null;
  savedFingerprint: string | null;
}

export const UNTESTED: TestGate = { outcome: null, passedFingerprint: null, savedFingerprint: null };

/** The gate as the form opens: untested, and for an edited connection vouched for as saved. */
export function openingGate(connection?: Connection | null): TestGate {
  return connection ? { ...UNTESTED, savedFingerprint: connectionFingerprint(initialFormState(connection)) } : UNTESTED;
}

/** The gate once a test has answered for `form`; a failure keeps the last pass's fingerprint. */
export function afterTest(gate: TestGate, form: FormState, outcome: TestResult): TestGate {
  return { ...gate, outcome, passedFingerprint: outcome.success ? connectionFingerprint(form) : gate.passedFingerprint };
}

/**
 * The gate after the form changed: once a test has passed, a change of the fields it vouched
 * for clears the shown outcome (a failure shown since then goes with it).
 */
export function afterChange(gate: TestGate, form: FormState): TestGate {
  if (gate.passedFingerprint !== null && gate.outcome !== null && connectionFingerprint(form) !== gate.passedFingerprint) {
    return { ...gate, outcome: null };
  }
  return gate;
}

export function canSave(form: FormState, gate: TestGate): boolean {
  if (!isValid(form)) return false;
  return gate.outcome?.success === true || connectionFingerprint(form) === gate.savedFingerprint;
}
