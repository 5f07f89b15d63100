import { Check, Loader2, X } from "lucide-react";
import type { Connection, ConnectionInput } from "@/lib/bridge";
import { DB_TYPES, type DbType } from "@/lib/connectionForm";
import { useConnectionForm } from "@/hooks/useConnectionForm";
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
import { ReadOnlySwitch, ServerFields, SqliteFileFields } from "./ConnectionFields";
import { ChoiceButtons, EnvironmentPicker, Field, TestOutcomeAlert } from "./FormFields";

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
  const control = useConnectionForm({ open, connection, onSave, onOpenChange });
  const { form, gate, editing, testing, saving, shownError, change, touch } = control;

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
          onChange={(type) => control.changeType(type as DbType)}
        />

        {form.type === "sqlite" ? <SqliteFileFields control={control} /> : <ServerFields control={control} />}

        <ReadOnlySwitch control={control} />

        {gate.outcome && <TestOutcomeAlert outcome={gate.outcome} />}

        <DialogFooter className="items-center sm:justify-between">
          <Button variant="outline" disabled={!control.valid || testing} onClick={() => void control.runTest()}>
            {testing ? (
              <>
                <Loader2 className="animate-spin" />
                Testing...
              </>
            ) : control.passed ? (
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
            <Button disabled={!control.savable || saving} onClick={() => void control.save()}>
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
