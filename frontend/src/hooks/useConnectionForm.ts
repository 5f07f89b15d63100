import { useEffect, useRef, useState } from "react";
import { testConnection, type Connection, type ConnectionInput } from "@/lib/bridge";
import {
  afterChange,
  afterTest,
  buildConnectionRecord,
  canSave,
  connectionFingerprint,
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
import { chooseDatabaseFile } from "@/lib/files";

export interface ConnectionFormControl {
  form: FormState;
  gate: TestGate;
  /** Whether a connection is being edited rather than added. */
  editing: boolean;
  testing: boolean;
  saving: boolean;
  /** Whether the password and the connection string show in the clear. */
  revealed: boolean;
  toggleRevealed: () => void;
  change: (patch: Partial<FormState>) => void;
  /** Switches the engine, with that engine's defaults for the fields it brings. */
  changeType: (type: DbType) => void;
  /** Marks a field as visited, so its error shows. */
  touch: (field: ValidatedField) => void;
  /** A field's error, once the field was touched. */
  shownError: (field: ValidatedField) => string | undefined;
  valid: boolean;
  passed: boolean;
  savable: boolean;
  runTest: () => Promise<void>;
  save: () => Promise<void>;
  /** Lets the user pick the SQLite file in the system's chooser. */
  browse: () => Promise<void>;
}

export interface ConnectionFormOptions {
  open: boolean;
  /** The connection being edited; none when adding. */
  connection?: Connection | null;
  /** Saves the record; a rejection keeps the dialog open. */
  onSave: (record: ConnectionInput) => Promise<void> | void;
  onOpenChange: (open: boolean) => void;
}

/**
 * The connection form's state: the fields, which of them were touched, and the gate that lets
 * Save through only after a passed test of what the form holds now. Every opening starts
 * afresh from the given connection.
 */
export function useConnectionForm({ open, connection, onSave, onOpenChange }: ConnectionFormOptions): ConnectionFormControl {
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
    // Fields changed while the test ran are not what it vouched for. Without such a change the
    // outcome stands, a failure after an earlier pass too.
    const changedWhileTesting = connectionFingerprint(formRef.current) !== connectionFingerprint(tested);
    setGate((current) => {
      const next = afterTest(current, tested, outcome);
      return changedWhileTesting ? afterChange(next, formRef.current) : next;
    });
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

  const browse = async () => {
    const path = await chooseDatabaseFile(formRef.current.createFile);
    if (path) change({ database: path });
  };

  return {
    form,
    gate,
    editing: Boolean(connection),
    testing,
    saving,
    revealed,
    toggleRevealed: () => setRevealed((shown) => !shown),
    change,
    changeType: (type) => change(withType(formRef.current, type)),
    touch,
    shownError,
    valid: isValid(form),
    passed: gate.outcome?.success === true,
    savable: canSave(form, gate),
    runTest,
    save,
    browse,
  };
}
