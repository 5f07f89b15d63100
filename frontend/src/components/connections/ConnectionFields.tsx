import { FolderOpen } from "lucide-react";
import type { ConnectionFormControl } from "@/hooks/useConnectionForm";
import { canChooseFiles } from "@/lib/files";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { ChoiceButtons, Field, SecretInput } from "./FormFields";
import { TlsFields } from "./TlsFields";
import { SshFields } from "./SshFields";

// Where the connection form asks for different things by engine: a SQLite file, or a server
// by host and port or by connection string; and the read-only switch every engine has.

const CONNECTION_METHODS = [
  { value: false, label: "Host & Port" },
  { value: true, label: "Connection String" },
];

/** The SQLite file's path, with the system's chooser where the window has one. */
export function SqliteFileFields({ control }: { control: ConnectionFormControl }) {
  return (
    <Field id="connection-path" label="File Path" required error={control.shownError("database")}>
      <div className="flex gap-2">
        <Input
          id="connection-path"
          className="font-mono"
          placeholder="/Users/you/mydata.db"
          value={control.form.database}
          aria-invalid={Boolean(control.shownError("database"))}
          onChange={(event) => control.change({ database: event.target.value })}
          onBlur={() => control.touch("database")}
        />
        {canChooseFiles() && (
          <Button type="button" variant="outline" onClick={() => void control.browse()}>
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
          checked={control.form.createFile}
          onChange={(event) => control.change({ createFile: event.target.checked })}
        />
        Create a new database file
      </label>
      {control.form.createFile && (
        <p className="text-xs text-muted-foreground">
          Testing the connection creates an empty database at this path if no file is there.
        </p>
      )}
    </Field>
  );
}

/** A server's address and login, as separate fields or as one connection string. */
export function ServerFields({ control }: { control: ConnectionFormControl }) {
  return (
    <>
      <ChoiceButtons
        label="Connection Method"
        options={CONNECTION_METHODS}
        value={control.form.useConnectionString}
        onChange={(useConnectionString) => control.change({ useConnectionString })}
      />

      {control.form.useConnectionString ? (
        <Field
          id="connection-string"
          label="Connection String"
          required
          error={control.shownError("connectionString")}
        >
          <SecretInput
            id="connection-string"
            className="font-mono"
            placeholder={`${control.form.type}://user:password@host:port/database`}
            value={control.form.connectionString}
            revealed={control.revealed}
            onReveal={control.toggleRevealed}
            invalid={Boolean(control.shownError("connectionString"))}
            onChange={(value) => control.change({ connectionString: value })}
            onBlur={() => control.touch("connectionString")}
          />
        </Field>
      ) : (
        <>
          <div className="grid grid-cols-3 gap-3">
            <Field id="connection-host" label="Host" required error={control.shownError("host")} className="col-span-2">
              <Input
                id="connection-host"
                placeholder="localhost"
                value={control.form.host}
                aria-invalid={Boolean(control.shownError("host"))}
                onChange={(event) => control.change({ host: event.target.value })}
                onBlur={() => control.touch("host")}
              />
            </Field>
            <Field id="connection-port" label="Port">
              <Input
                id="connection-port"
                placeholder="5432"
                value={control.form.port}
                onChange={(event) => control.change({ port: event.target.value })}
              />
            </Field>
          </div>
          <Field id="connection-database" label="Database" required error={control.shownError("database")}>
            <Input
              id="connection-database"
              placeholder="mydb"
              value={control.form.database}
              aria-invalid={Boolean(control.shownError("database"))}
              onChange={(event) => control.change({ database: event.target.value })}
              onBlur={() => control.touch("database")}
            />
          </Field>
          <div className="grid grid-cols-2 gap-3">
            <Field id="connection-username" label="Username">
              <Input
                id="connection-username"
                placeholder="postgres"
                autoComplete="off"
                value={control.form.username}
                onChange={(event) => control.change({ username: event.target.value })}
              />
            </Field>
            <Field id="connection-password" label="Password">
              <SecretInput
                id="connection-password"
                placeholder="••••••••"
                value={control.form.password}
                revealed={control.revealed}
                onReveal={control.toggleRevealed}
                onChange={(value) => control.change({ password: value })}
              />
              {control.editing && (
                <p className="text-xs text-muted-foreground">Leave empty to keep the saved password</p>
              )}
            </Field>
          </div>
          <label className="flex w-fit cursor-pointer items-center gap-2 text-sm">
            <input
              type="checkbox"
              className="size-4 accent-primary"
              checked={control.form.ssl}
              onChange={(event) => control.change({ ssl: event.target.checked })}
            />
            Use SSL connection
          </label>
          {control.form.ssl && <TlsFields control={control} />}
        </>
      )}
      <SshFields control={control} />
    </>
  );
}

/** Whether the agent and the query editor may change data through this connection. */
export function ReadOnlySwitch({ control }: { control: ConnectionFormControl }) {
  return (
    <div className="flex items-center justify-between gap-3 rounded-lg border border-border px-3 py-2.5">
      <div className="grid gap-0.5">
        <span id="connection-read-only-label" className="text-sm font-medium">
          Read-only
        </span>
        <span id="connection-read-only-hint" className="text-xs text-muted-foreground">
          The AI agent and the query editor may only read: every change to data is refused.
        </span>
      </div>
      <Switch
        id="connection-read-only"
        aria-labelledby="connection-read-only-label"
        aria-describedby="connection-read-only-hint"
        checked={control.form.readOnly}
        onCheckedChange={(readOnly) => control.change({ readOnly })}
      />
    </div>
  );
}
