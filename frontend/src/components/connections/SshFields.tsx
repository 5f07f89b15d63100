import { KeyRound, ShieldAlert, ShieldCheck } from "lucide-react";
import type { ConnectionFormControl } from "@/hooks/useConnectionForm";
import { untrustedHostKey, type SshAuth } from "@/lib/connectionForm";
import { Alert, AlertDescription, AlertTitle } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { ChoiceButtons, Field, SecretInput } from "./FormFields";

// The SSH tunnel of a server connection: the switch, and behind it the SSH server, the login
// and the host key the user trusts. Nothing of it shows while the switch is off.

const SSH_AUTH_METHODS: ReadonlyArray<{ value: SshAuth; label: string }> = [
  { value: "password", label: "Password" },
  { value: "key", label: "Private Key" },
];

export function SshFields({ control }: { control: ConnectionFormControl }) {
  const { form, change, touch, shownError } = control;
  return (
    <div className="grid min-w-0 gap-3 rounded-lg border border-border px-3 py-2.5">
      <div className="flex items-center justify-between gap-3">
        <div className="grid gap-0.5">
          <span id="connection-ssh-label" className="text-sm font-medium">
            SSH tunnel
          </span>
          <span id="connection-ssh-hint" className="text-xs text-muted-foreground">
            Reach the database through an SSH server, such as a bastion host.
          </span>
        </div>
        <Switch
          id="connection-ssh"
          aria-labelledby="connection-ssh-label"
          aria-describedby="connection-ssh-hint"
          checked={form.sshEnabled}
          onCheckedChange={(sshEnabled) => change({ sshEnabled })}
        />
      </div>

      {form.sshEnabled && (
        <>
          <div className="grid grid-cols-3 gap-3">
            <Field id="connection-ssh-host" label="SSH Host" required error={shownError("sshHost")} className="col-span-2">
              <Input
                id="connection-ssh-host"
                placeholder="bastion.example.com"
                value={form.sshHost}
                aria-invalid={Boolean(shownError("sshHost"))}
                onChange={(event) => change({ sshHost: event.target.value })}
                onBlur={() => touch("sshHost")}
              />
            </Field>
            <Field id="connection-ssh-port" label="SSH Port">
              <Input
                id="connection-ssh-port"
                placeholder="22"
                value={form.sshPort}
                onChange={(event) => change({ sshPort: event.target.value })}
              />
            </Field>
          </div>
          <Field id="connection-ssh-user" label="SSH User" required error={shownError("sshUser")}>
            <Input
              id="connection-ssh-user"
              placeholder="ubuntu"
              autoComplete="off"
              value={form.sshUser}
              aria-invalid={Boolean(shownError("sshUser"))}
              onChange={(event) => change({ sshUser: event.target.value })}
              onBlur={() => touch("sshUser")}
            />
          </Field>
          <ChoiceButtons
            label="SSH Authentication"
            options={SSH_AUTH_METHODS}
            value={form.sshAuth}
            onChange={(sshAuth) => change({ sshAuth })}
          />
          {form.sshAuth === "key" && (
            <Field id="connection-ssh-key" label="Private Key File" required error={shownError("sshKeyPath")}>
              <Input
                id="connection-ssh-key"
                className="font-mono"
                placeholder="/home/you/.ssh/id_ed25519"
                value={form.sshKeyPath}
                aria-invalid={Boolean(shownError("sshKeyPath"))}
                onChange={(event) => change({ sshKeyPath: event.target.value })}
                onBlur={() => touch("sshKeyPath")}
              />
            </Field>
          )}
          <Field id="connection-ssh-secret" label={form.sshAuth === "key" ? "Passphrase" : "SSH Password"}>
            <SecretInput
              id="connection-ssh-secret"
              placeholder={form.sshAuth === "key" ? "Only for a key locked by one" : "••••••••"}
              value={form.sshSecret}
              revealed={control.revealed}
              onReveal={control.toggleRevealed}
              onChange={(sshSecret) => change({ sshSecret })}
            />
            {control.editing && (
              <p className="text-xs text-muted-foreground">
                Leave empty to keep the saved {form.sshAuth === "key" ? "passphrase" : "password"}
              </p>
            )}
          </Field>
          <HostKeyTrust control={control} />
        </>
      )}
    </div>
  );
}

/**
 * The SSH server's key: the one the user trusts, or, after a test met a key not trusted
 * yet, its fingerprint to compare and trust. Trusting tests again at once.
 */
function HostKeyTrust({ control }: { control: ConnectionFormControl }) {
  const { form, gate, change, testing } = control;
  const offered = gate.outcome && !gate.outcome.success ? untrustedHostKey(gate.outcome.error) : null;
  if (offered && !form.sshHostKey) {
    return (
      <Alert data-testid="ssh-host-key-prompt">
        <ShieldAlert />
        <AlertTitle>Unknown SSH host key</AlertTitle>
        <AlertDescription className="grid gap-2">
          <span>Compare this fingerprint with the server's own before you trust it:</span>
          <code className="font-mono text-xs [overflow-wrap:anywhere] text-foreground" data-testid="ssh-fingerprint">
            {offered}
          </code>
          <Button
            size="sm"
            className="w-fit"
            disabled={testing}
            onClick={() => {
              change({ sshHostKey: offered });
              void control.runTest();
            }}
          >
            <KeyRound />
            Trust this key
          </Button>
        </AlertDescription>
      </Alert>
    );
  }
  if (!form.sshHostKey) return null;
  return (
    <div className="flex min-w-0 items-center justify-between gap-3 text-xs" data-testid="ssh-trusted-key">
      <span className="flex min-w-0 items-center gap-1.5 text-muted-foreground">
        <ShieldCheck className="size-4 shrink-0 text-[#16a34a]" />
        <span className="shrink-0">Trusted host key</span>
        <code className="truncate font-mono text-foreground" title={form.sshHostKey}>
          {form.sshHostKey}
        </code>
      </span>
      <Button size="sm" variant="outline" onClick={() => change({ sshHostKey: "" })}>
        Forget
      </Button>
    </div>
  );
}
