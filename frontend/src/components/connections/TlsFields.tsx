import { FolderOpen } from "lucide-react";
import type { ConnectionFormControl } from "@/hooks/useConnectionForm";
import { effectiveSslMode, type FormState } from "@/lib/connectionForm";
import { canChooseFiles, chooseFilePath } from "@/lib/files";
import { sslModeOptions, verifiesCertificate, type SslMode } from "@/lib/tlsModes";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { ChoiceButtons, Field } from "./FormFields";

// What the SSL switch opens up: the encryption mode in the engine's own words and the
// certificate files a verified or certificate-authenticated connection reads.

type FileField = "sslRootCert" | "sslCert" | "sslKey";

const FILE_FIELDS: ReadonlyArray<{ field: FileField; id: string; label: string; placeholder: string }> = [
  { field: "sslRootCert", id: "connection-ssl-root-cert", label: "CA certificate file", placeholder: "/path/to/ca.pem" },
  { field: "sslCert", id: "connection-ssl-cert", label: "Client certificate file", placeholder: "/path/to/client.crt" },
  { field: "sslKey", id: "connection-ssl-key", label: "Client key file", placeholder: "/path/to/client.key" },
];

function modeHint(mode: SslMode, form: FormState): string {
  if (verifiesCertificate(mode)) {
    const checked = mode === "verify-full" ? "signed by the CA and issued for the host" : "signed by the CA";
    return form.sslRootCert
      ? `The server's certificate must be ${checked}.`
      : `The server's certificate must be ${checked}; without a CA file, the system's trusted roots decide.`;
  }
  return form.sslRootCert
    ? "Encrypted; with a CA file, the server's certificate must be signed by that CA."
    : "Encrypted, without checking the server's certificate.";
}

export function TlsFields({ control }: { control: ConnectionFormControl }) {
  const { form } = control;
  const mode = effectiveSslMode(form);
  const choose = async (field: FileField, title: string) => {
    const path = await chooseFilePath(title);
    if (path) control.change({ [field]: path });
  };
  return (
    <div className="grid gap-3 rounded-lg border border-border px-3 py-3" data-testid="tls-fields">
      <ChoiceButtons
        label="TLS mode"
        options={sslModeOptions(form.type)}
        value={mode}
        // "disable" is the switch turned off; the others are kept as chosen.
        onChange={(chosen) => control.change(chosen === "disable" ? { ssl: false } : { sslMode: chosen })}
      />
      <p className="text-xs text-muted-foreground">{modeHint(mode, form)}</p>
      {FILE_FIELDS.map(({ field, id, label, placeholder }) => (
        <Field key={field} id={id} label={label}>
          <div className="flex gap-2">
            <Input
              id={id}
              className="font-mono"
              placeholder={placeholder}
              autoComplete="off"
              value={form[field]}
              onChange={(event) => control.change({ [field]: event.target.value })}
            />
            {canChooseFiles() && (
              <Button type="button" variant="outline" aria-label={`Browse for the ${label}`} onClick={() => void choose(field, label)}>
                <FolderOpen />
              </Button>
            )}
          </div>
        </Field>
      ))}
      <p className="text-xs text-muted-foreground">
        The client certificate and key are needed only where the server asks for them.
      </p>
    </div>
  );
}
