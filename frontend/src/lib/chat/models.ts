// The models a chat can ask, and how the model menu orders them by whether their provider
// has a stored key.

export type ProviderId = "openrouter" | "openai" | "anthropic" | "moonshot" | "custom";

export interface ModelOption {
  /** The provider's own model name, sent unchanged. */
  id: string;
  name: string;
  provider: ProviderId;
  providerName: string;
}

/** Every model offered, in menu order; the first is the default selection. */
export const MODELS: readonly ModelOption[] = [
  { id: "openai/gpt-4o", name: "GPT-4o", provider: "openrouter", providerName: "OpenRouter" },
  { id: "openai/gpt-4o-mini", name: "GPT-4o Mini", provider: "openrouter", providerName: "OpenRouter" },
  { id: "anthropic/claude-sonnet-4.5", name: "Claude Sonnet 4.5", provider: "openrouter", providerName: "OpenRouter" },
  { id: "anthropic/claude-3.5-sonnet", name: "Claude 3.5 Sonnet", provider: "openrouter", providerName: "OpenRouter" },
  {
    id: "google/gemini-2.5-flash-preview-09-2025",
    name: "Gemini 2.5 Flash",
    provider: "openrouter",
    providerName: "OpenRouter",
  },
  { id: "deepseek/deepseek-v3.2", name: "DeepSeek V3.2", provider: "openrouter", providerName: "OpenRouter" },
  { id: "moonshotai/kimi-k2.5", name: "Kimi K2.5", provider: "openrouter", providerName: "OpenRouter" },
  { id: "gpt-4o", name: "GPT-4o", provider: "openai", providerName: "OpenAI" },
  { id: "gpt-4o-mini", name: "GPT-4o Mini", provider: "openai", providerName: "OpenAI" },
  { id: "claude-3-5-sonnet-20241022", name: "Claude 3.5 Sonnet", provider: "anthropic", providerName: "Anthropic" },
  { id: "kimi-k2.5", name: "Kimi K2.5", provider: "moonshot", providerName: "Moonshot" },
  { id: "kimi-k1.5", name: "Kimi K1.5", provider: "moonshot", providerName: "Moonshot" },
];

export const DEFAULT_MODEL: ModelOption = MODELS[0];

/** The user's own server's models, named as the user listed them in Settings. */
export function customModels(names: readonly string[]): ModelOption[] {
  return names.map((name) => ({ id: name, name, provider: "custom", providerName: "Custom" }));
}

/** The providers asked for a key, in the order the check asks them. */
export const PROVIDERS: readonly ProviderId[] = ["openai", "anthropic", "moonshot", "openrouter"];

/** Whether two options are the same model of the same provider (ids repeat across providers). */
export function sameModel(a: ModelOption, b: ModelOption): boolean {
  return a.id === b.id && a.provider === b.provider;
}

export interface ModelMenuEntry {
  model: ModelOption;
  /** False when the model's provider has no stored key: shown dimmed, not selectable. */
  available: boolean;
}

/**
 * The menu's rows: models whose provider has a key first, then the rest, each group in the
 * order of MODELS.
 */
export function groupModels(configured: ReadonlySet<string>, models: readonly ModelOption[] = MODELS): ModelMenuEntry[] {
  const entries = models.map((model) => ({ model, available: configured.has(model.provider) }));
  return [...entries.filter((entry) => entry.available), ...entries.filter((entry) => !entry.available)];
}

/**
 * The model to select after the configured providers were learnt: the current one when its
 * provider has a key or no provider has one, else the first model whose provider has a key.
 */
export function reconcileSelection(
  current: ModelOption,
  configured: ReadonlySet<string>,
  models: readonly ModelOption[] = MODELS,
): ModelOption {
  const offered = models.some((model) => sameModel(model, current));
  if (configured.size === 0 || (offered && configured.has(current.provider))) {
    return current;
  }
  return models.find((model) => configured.has(model.provider)) ?? current;
}

/** The usage line's left side: "1,234 in · 56 out · 128K ctx" (the window part only above 0). */
export function formatUsage(usage: { inputTokens: number; outputTokens: number; contextWindow: number }): string {
  const text = `${usage.inputTokens.toLocaleString()} in · ${usage.outputTokens.toLocaleString()} out`;
  return usage.contextWindow > 0 ? `${text} · ${Math.round(usage.contextWindow / 1000)}K ctx` : text;
}
