import { useState } from "react";
import { ShieldCheck, Trash2 } from "lucide-react";
import { CUSTOM_PROVIDER } from "@/lib/bridge";
import { useSettings } from "@/hooks/useSettings";
import { CustomServerSettings } from "@/components/CustomServerSettings";
import { QueryRowLimitSetting } from "@/components/QueryRowLimitSetting";
import { AgentChartsSetting } from "@/components/AgentChartsSetting";
import { ConfiguredBadge, RevealKeyButton } from "@/components/ProviderEntry";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";

export interface Provider {
  id: string;
  name: string;
  description: string;
  /** The key field's placeholder: the provider's usual key prefix. */
  placeholder: string;
}

export const PROVIDERS: readonly Provider[] = [
  { id: "openai", name: "OpenAI", description: "GPT-4o and other OpenAI models", placeholder: "sk-..." },
  { id: "anthropic", name: "Anthropic", description: "Claude models", placeholder: "sk-ant-..." },
  { id: "moonshot", name: "Moonshot", description: "Kimi AI models", placeholder: "sk-..." },
  { id: "openrouter", name: "OpenRouter", description: "300+ models from various providers", placeholder: "sk-or-..." },
];

const PROVIDER_IDS = PROVIDERS.map((provider) => provider.id);

export interface SettingsProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Called after a key was stored or deleted. */
  onKeysChanged?: () => void;
}

/** The providers' API keys and the application's version. Stored keys are never shown. */
export function Settings({ open, onOpenChange, onKeysChanged }: SettingsProps) {
  const { configured, version, saving, storeKey, deleteKey } = useSettings(open, PROVIDER_IDS);
  const [editing, setEditing] = useState<string | null>(null);
  const [input, setInput] = useState("");
  const [shown, setShown] = useState(false);

  const closeField = () => {
    setEditing(null);
    setInput("");
    setShown(false);
  };
  const startEditing = (providerId: string) => {
    setEditing(providerId);
    setInput("");
    setShown(false);
  };

  const save = async (providerId: string) => {
    const key = input.trim();
    if (!key || saving) return;
    if (await storeKey(providerId, key)) {
      closeField();
      onKeysChanged?.();
    }
  };

  const remove = async (providerId: string) => {
    if (await deleteKey(providerId)) onKeysChanged?.();
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[92vh] gap-5 overflow-y-auto sm:max-w-[500px]" data-testid="settings-dialog">
        <DialogHeader>
          <DialogTitle className="text-xl font-light">Settings</DialogTitle>
          <DialogDescription>Configure your AI provider API keys</DialogDescription>
        </DialogHeader>

        <div className="flex items-center gap-2 rounded-md bg-muted px-3 py-2 text-xs text-muted-foreground">
          <ShieldCheck className="size-4 shrink-0 text-[#16a34a]" />
          Keys are encrypted with AES-256-GCM and stored securely
        </div>

        <div className="grid gap-3">
          <Label>API Keys</Label>
          {PROVIDERS.map((provider) => {
            const isConfigured = configured.has(provider.id);
            const isEditing = editing === provider.id;
            return (
              <section
                key={provider.id}
                aria-label={provider.name}
                data-provider={provider.id}
                className="rounded-lg border border-border p-3"
              >
                <div className="flex items-start justify-between gap-3">
                  <div className="min-w-0">
                    <div className="text-sm font-medium">{provider.name}</div>
                    <div className="text-xs text-muted-foreground">{provider.description}</div>
                  </div>
                  {isConfigured && !isEditing && (
                    <ConfiguredBadge />
                  )}
                </div>

                {isEditing ? (
                  <div className="mt-3 grid gap-2">
                    <div className="relative">
                      <Input
                        autoFocus
                        type={shown ? "text" : "password"}
                        autoComplete="off"
                        aria-label={`${provider.name} API key`}
                        className="pr-9 font-mono"
                        placeholder={provider.placeholder}
                        value={input}
                        onChange={(event) => setInput(event.target.value)}
                        onKeyDown={(event) => {
                          if (event.key === "Enter") void save(provider.id);
                        }}
                      />
                      <RevealKeyButton shown={shown} onToggle={() => setShown((value) => !value)} />
                    </div>
                    <div className="flex gap-2">
                      <Button size="sm" disabled={!input.trim() || saving} onClick={() => void save(provider.id)}>
                        {saving ? "Saving..." : "Save"}
                      </Button>
                      <Button size="sm" variant="outline" onClick={closeField}>
                        Cancel
                      </Button>
                    </div>
                  </div>
                ) : (
                  <div className="mt-3 flex gap-2">
                    <Button
                      size="sm"
                      variant={isConfigured ? "outline" : "default"}
                      onClick={() => startEditing(provider.id)}
                    >
                      {isConfigured ? "Update Key" : "Add Key"}
                    </Button>
                    {isConfigured && (
                      <Button
                        size="sm"
                        variant="ghost"
                        aria-label={`Delete ${provider.name} key`}
                        className="text-destructive hover:text-destructive"
                        onClick={() => void remove(provider.id)}
                      >
                        <Trash2 />
                      </Button>
                    )}
                  </div>
                )}
              </section>
            );
          })}
          <CustomServerSettings
            open={open}
            editing={editing === CUSTOM_PROVIDER}
            onEditingChange={(on) => (on ? startEditing(CUSTOM_PROVIDER) : closeField())}
            onChanged={onKeysChanged}
          />
        </div>

        <QueryRowLimitSetting open={open} />

        <AgentChartsSetting open={open} />

        <div className="flex items-center justify-between border-t border-border pt-3 text-xs text-muted-foreground">
          <span data-testid="app-version">Veltrano v{version}</span>
          <span>Desktop App</span>
        </div>
      </DialogContent>
    </Dialog>
  );
}
