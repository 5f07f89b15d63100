import { useEffect, useRef, useState } from "react";
import { Check, FolderOpen, Loader2, X } from "lucide-react";
import { testConnection, type Connection, type ConnectionInput } from "@/lib/bridge";
import {
  afterChange,
  afterTest,
  buildConnectionRecord,
  canSave,
  DB_TYPES,
  getValidationErrors,
  initialFormState,
  isValid,
  openingGate,
  VALIDATED_FIELDS,
  withType,
  type DbType,
  type FormState,
  type TestGate,
  type ValidatedField,
} from "@/lib/connectionForm";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { canChooseFiles, chooseDatabaseFile } from "@/lib/files";
import { ChoiceButtons, EnvironmentPicker, Field, SecretInput, TestOutcomeAlert } from "./FormFields";

const CONNECTION_METHODS = [
  { value: false, label: "Host & Port" },
  { value: true, label: "Connection String" },
];

export interface ConnectionFormProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Saves the record; a rejection keeps the dialog open. */
  onSave: (record: ConnectionInput) => Promise<void> | void;
  /** The connection being edited; none when adding. */
  connection?: Connection | null;
}

/** Adds or edits a saved connection. Saving needs a passed test of what the form holds now. */
export function ConnectionForm({ open, onOpenChange, onSave, connection }: ConnectionFormProps) {
  const [form, setForm] = useState<FormState>(() => initialFormState(connection));
  const [gate, setGate] = useState<TestGate>(() => openingGate(connection));
  const [revealed, setRevealed] = useState(false);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [touched, setTouched] = useState<ReadonlySet<ValidatedField>>(new Set());

  // The form as it is now, for answers that arrive after it changed; and a count of resets,
  // so an answer meant for an earlier opening is dropped.
  const formRef = useRef(form);
  const openingRef = useRef(0);

  useEffect(() => {
    if (!open) return;
    openingRef.current += 1;
    const fresh = initialFormState(connection);
    formRef.current = fresh;
    setForm(fresh);
    setGate(openingGate(connection));
    setRevealed(false);
    setTesting(false);
    setTouched(new Set());
  }, [open, connection]);

  const change = (patch: Partial<FormState>) => {
    const next = { ...formRef.current, ...patch };
    formRef.current = next;
    setForm(next);
    setGate((current) => afterChange(current, next));
    const changed = VALIDATED_FIELDS.filter((field) => field in patch);
    if (changed.length > 0) {
      setTouched((current) => new Set([...current, ...changed]));
    }
  };
  const touch = (field: ValidatedField) => setTouched((current) => new Set([...current, field]));

  const errors = getValidationErrors(form);
  const shownError = (field: ValidatedField) => (touched.has(field) ? errors[field] : undefined);
  const valid = isValid(form);
  const passed = gate.outcome?.success === true;

  const runTest = async () => {
    const opening = openingRef.current;
    const tested = formRef.current;
    setTesting(true);
    setGate((current) => ({ ...current, outcome: null }));
    const outcome = await testConnection(buildConnectionRecord(tested), undefined, {
      savedConnectionId: connection?.id,
      createFile: tested.type === "sqlite" && tested.createFile,
    });
    if (opening !== openingRef.current) return;
    // Fields changed while the test ran are not what it vouched for.
    setGate((current) => afterChange(afterTest(current, tested, outcome), formRef.current));
    setTesting(false);
  };

  const save = async () => {
    if (!canSave(form, gate) || saving) return;
    setSaving(true);
    try {
      await onSave(buildConnectionRecord(form));
      onOpenChange(false);
    } catch (error) {
      console.error("Failed to save connection:", error);
    } finally {
      setSaving(false);
    }
  };

  const editing = Boolean(connection);
  const isSqlite = form.type === "sqlite";

  const browse = async () => {
    const path = await chooseDatabaseFile(formRef.current.createFile);
    if (path) change({ database: path });
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="gap-4 sm:max-w-[500px]" data-testid="connection-form">
        <DialogHeader>
          <DialogTitle>{editing ? "Edit Connection" : "Add Connection"}</DialogTitle>
          <DialogDescription>
            {editing ? "Update your database connection settings" : "Configure a new database connection"}
          </DialogDescription>
        </DialogHeader>

        <Field id="connection-name" label="Connection Name" required error={shownError("name")}>
          <Input
            id="connection-name"
            placeholder="My Database"
            value={form.name}
            aria-invalid={Boolean(shownError("name"))}
            onChange={(event) => change({ name: event.target.value })}
            onBlur={() => touch("name")}
          />
        </Field>

        <EnvironmentPicker value={form.envLabel} onChange={(envLabel) => change({ envLabel })} />

        <ChoiceButtons
          label="Database Type"
          options={DB_TYPES}
          value={form.type}
          onChange={(type) => change(withType(formRef.current, type as DbType))}
        />

        {isSqlite ? (
          <Field id="connection-path" label="File Path" required error={shownError("database")}>
            <div className="flex gap-2">
              <Input
                id="connection-path"
                className="font-mono"
                placeholder="/Users/you/mydata.db"
                value={form.database}
                aria-invalid={Boolean(shownError("database"))}
                onChange={(event) => change({ database: event.target.value })}
                onBlur={() => touch("database")}
              />
              {canChooseFiles() && (
                <Button type="button" variant="outline" onClick={() => void browse()}>
                  <FolderOpen />
                  Browse…
                </Button>
              )}
            </div>
            <p className="text-xs text-muted-foreground">
              Absolute path to your <code className="font-mono">.db</code> or{" "}
              <code className="font-mono">.sqlite</code> file
            </p>
            <label className="flex w-fit cursor-pointer items-center gap-2 text-sm">
              <input
                type="checkbox"
                className="size-4 accent-primary"
                checked={form.createFile}
                onChange={(event) => change({ createFile: event.target.checked })}
              />
              Create a new database file
            </label>
            {form.createFile && (
              <p className="text-xs text-muted-foreground">
                Testing the connection creates an empty database at this path if no file is there.
              </p>
            )}
          </Field>
        ) : (
          <>
            <ChoiceButtons
              label="Connection Method"
              options={CONNECTION_METHODS}
              value={form.useConnectionString}
              onChange={(useConnectionString) => change({ useConnectionString })}
            />

            {form.useConnectionString ? (
              <Field
                id="connection-string"
                label="Connection String"
                required
                error={shownError("connectionString")}
              >
                <SecretInput
                  id="connection-string"
                  className="font-mono"
                  placeholder={`${form.type}://user:password@host:port/database`}
                  value={form.connectionString}
                  revealed={revealed}
                  onReveal={() => setRevealed((shown) => !shown)}
                  invalid={Boolean(shownError("connectionString"))}
                  onChange={(value) => change({ connectionString: value })}
                  onBlur={() => touch("connectionString")}
                />
              </Field>
            ) : (
              <>
                <div className="grid grid-cols-3 gap-3">
                  <Field id="connection-host" label="Host" required error={shownError("host")} className="col-span-2">
                    <Input
                      id="connection-host"
                      placeholder="localhost"
                      value={form.host}
                      aria-invalid={Boolean(shownError("host"))}
                      onChange={(event) => change({ host: event.target.value })}
                      onBlur={() => touch("host")}
                    />
                  </Field>
                  <Field id="connection-port" label="Port">
                    <Input
                      id="connection-port"
                      placeholder="5432"
                      value={form.port}
                      onChange={(event) => change({ port: event.target.value })}
                    />
                  </Field>
                </div>
                <Field id="connection-database" label="Database" required error={shownError("database")}>
                  <Input
                    id="connection-database"
                    placeholder="mydb"
                    value={form.database}
                    aria-invalid={Boolean(shownError("database"))}
                    onChange={(event) => change({ database: event.target.value })}
                    onBlur={() => touch("database")}
                  />
                </Field>
                <div className="grid grid-cols-2 gap-3">
                  <Field id="connection-username" label="Username">
                    <Input
                      id="connection-username"
                      placeholder="postgres"
                      autoComplete="off"
                      value={form.username}
                      onChange={(event) => change({ username: event.target.value })}
                    />
                  </Field>
                  <Field id="connection-password" label="Password">
                    <SecretInput
                      id="connection-password"
                      placeholder="••••••••"
                      value={form.password}
                      revealed={revealed}
                      onReveal={() => setRevealed((shown) => !shown)}
                      onChange={(value) => change({ password: value })}
                    />
                    {editing && (
                      <p className="text-xs text-muted-foreground">Leave empty to keep the saved password</p>
                    )}
                  </Field>
                </div>
                <label className="flex w-fit cursor-pointer items-center gap-2 text-sm">
                  <input
                    type="checkbox"
                    className="size-4 accent-primary"
                    checked={form.ssl}
                    onChange={(event) => change({ ssl: event.target.checked })}
                  />
                  Use SSL connection
                </label>
              </>
            )}
          </>
        )}

        <div className="flex items-center justify-between gap-3 rounded-lg border border-border px-3 py-2.5">
          <div className="grid gap-0.5">
            <span id="connection-read-only-label" className="text-sm font-medium">
              Read-only
            </span>
            <span id="connection-read-only-hint" className="text-xs text-muted-foreground">
              The AI agent may only read: it is refused every change to data.
            </span>
          </div>
          <Switch
            id="connection-read-only"
            aria-labelledby="connection-read-only-label"
            aria-describedby="connection-read-only-hint"
            checked={form.readOnly}
            onCheckedChange={(readOnly) => change({ readOnly })}
          />
        </div>

        {gate.outcome && <TestOutcomeAlert outcome={gate.outcome} />}

        <DialogFooter className="items-center sm:justify-between">
          <Button variant="outline" disabled={!valid || testing} onClick={() => void runTest()}>
            {testing ? (
              <>
                <Loader2 className="animate-spin" />
                Testing...
              </>
            ) : passed ? (
              <>
                <Check className="text-[#16a34a]" />
                Test Passed
              </>
            ) : (
              "Test Connection"
            )}
          </Button>
          <div className="flex gap-2">
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              <X />
              Cancel
            </Button>
            <Button disabled={!canSave(form, gate) || saving} onClick={() => void save()}>
              {saving ? (
                <>
                  <Loader2 className="animate-spin" />
                  Saving...
                </>
              ) : (
                <>
                  <Check />
                  {editing ? "Save Changes" : "Add Connection"}
                </>
              )}
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
