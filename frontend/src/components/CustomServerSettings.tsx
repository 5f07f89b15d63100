import { useState } from "react";
import { Trash2 } from "lucide-react";
import { CUSTOM_PROVIDER } from "@/lib/bridge";
import { useCustomServer } from "@/hooks/useSettings";
import { ConfiguredBadge, RevealKeyButton } from "@/components/ProviderEntry";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";

export const CUSTOM_SERVER_NAME = "Custom (OpenAI-compatible)";

export interface CustomServerSettingsProps {
  /** Re-read the settings whenever this turns true (the dialog opening). */
  open: boolean;
  /** Whether this entry's form is the one open; opening it closes the key fields above. */
  editing: boolean;
  onEditingChange: (editing: boolean) => void;
  onChanged?: () => void;
}

/** The model names as the form's text: one per line. */
const modelsText = (models: string[]) => models.join("\n");

/** The user's own server: a base URL, an optional key and the model names to offer. */
export function CustomServerSettings({ open, editing, onEditingChange, onChanged }: CustomServerSettingsProps) {
  const { config, hasKey, saving, error, clearError, save: saveServer, remove: removeServer } = useCustomServer(open);
  const [baseUrl, setBaseUrl] = useState("");
  const [models, setModels] = useState("");
  const [key, setKey] = useState("");
  const [shown, setShown] = useState(false);

  const configured = config.baseUrl !== "";

  const startEditing = () => {
    setBaseUrl(config.baseUrl);
    setModels(modelsText(config.models));
    setKey("");
    setShown(false);
    clearError();
    onEditingChange(true);
  };

  const save = async () => {
    if (await saveServer({ baseUrl, modelsText: models, key })) {
      onEditingChange(false);
      onChanged?.();
    }
  };

  const remove = async () => {
    if (await removeServer()) onChanged?.();
  };

  return (
    <section
      aria-label={CUSTOM_SERVER_NAME}
      data-provider={CUSTOM_PROVIDER}
      className="rounded-lg border border-border p-3"
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="text-sm font-medium">{CUSTOM_SERVER_NAME}</div>
          <div className="text-xs text-muted-foreground">
            Your own server: llama.cpp, vLLM, LM Studio, Ollama or a gateway
          </div>
          {configured && !editing && (
            <div className="mt-1 truncate font-mono text-xs text-muted-foreground" data-testid="custom-summary">
              {config.baseUrl}
              {config.models.length > 0 && ` · ${config.models.length} ${config.models.length === 1 ? "model" : "models"}`}
            </div>
          )}
        </div>
        {configured && !editing && (
          <ConfiguredBadge />
        )}
      </div>

      {editing ? (
        <form
          className="mt-3 grid gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            void save();
          }}
        >
          <Input
            autoFocus
            aria-label="Base URL"
            className="font-mono"
            placeholder="http://127.0.0.1:8080/v1"
            value={baseUrl}
            onChange={(event) => setBaseUrl(event.target.value)}
          />
          <div className="relative">
            <Input
              type={shown ? "text" : "password"}
              autoComplete="off"
              aria-label={`${CUSTOM_SERVER_NAME} API key`}
              className="pr-9 font-mono"
              placeholder={hasKey ? "Key stored; leave empty to keep it" : "API key (optional)"}
              value={key}
              onChange={(event) => setKey(event.target.value)}
            />
            <RevealKeyButton shown={shown} onToggle={() => setShown((value) => !value)} />
          </div>
          <textarea
            aria-label="Model names"
            rows={3}
            placeholder={"Model names, one per line\nllama3.1:8b"}
            value={models}
            onChange={(event) => setModels(event.target.value)}
            className="w-full min-w-0 resize-y rounded-md border border-input bg-transparent px-3 py-2 font-mono text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30"
          />
          {error && (
            <p role="alert" className="text-xs text-destructive">
              {error}
            </p>
          )}
          <div className="flex gap-2">
            <Button type="submit" size="sm" disabled={!baseUrl.trim() || saving}>
              {saving ? "Saving..." : "Save"}
            </Button>
            <Button type="button" size="sm" variant="outline" onClick={() => onEditingChange(false)}>
              Cancel
            </Button>
          </div>
        </form>
      ) : (
        <div className="mt-3 flex gap-2">
          <Button size="sm" variant={configured ? "outline" : "default"} onClick={startEditing}>
            {configured ? "Edit Server" : "Set Up"}
          </Button>
          {configured && (
            <Button
              size="sm"
              variant="ghost"
              aria-label={`Delete ${CUSTOM_SERVER_NAME}`}
              className="text-destructive hover:text-destructive"
              onClick={() => void remove()}
            >
              <Trash2 />
            </Button>
          )}
        </div>
      )}
    </section>
  );
}
