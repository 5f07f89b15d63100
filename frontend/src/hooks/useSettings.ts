import { useCallback, useEffect, useState } from "react";
import {
  CUSTOM_PROVIDER,
  deleteApiKey,
  getAppInfo,
  getCustomProvider,
  hasApiKey,
  saveCustomProvider,
  storeApiKey,
  type CustomProviderConfig,
} from "@/lib/bridge";

export interface ApiKeySettings {
  /** The providers with a stored key. */
  configured: ReadonlySet<string>;
  /** The application's version, as the backend reports it. */
  version: string;
  saving: boolean;
  /** Stores a key; answers whether it was stored. */
  storeKey: (providerId: string, key: string) => Promise<boolean>;
  /** Deletes a key; answers whether it was deleted. */
  deleteKey: (providerId: string) => Promise<boolean>;
}

/**
 * Which of the providers have a key, and the application's version: read again each time the
 * settings open. Stored keys themselves never reach the page's state.
 */
export function useSettings(open: boolean, providerIds: readonly string[]): ApiKeySettings {
  const [configured, setConfigured] = useState<ReadonlySet<string>>(new Set());
  const [version, setVersion] = useState("0.1.0");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) return;
    let current = true;
    void (async () => {
      // One after another: each check reads and decrypts the whole key file.
      const found = new Set<string>();
      for (const id of providerIds) {
        if (await hasApiKey(id)) found.add(id);
      }
      const info = await getAppInfo();
      if (!current) return;
      setConfigured(found);
      setVersion(info.version);
    })();
    return () => {
      current = false;
    };
  }, [open, providerIds]);

  const storeKey = useCallback(async (providerId: string, key: string) => {
    setSaving(true);
    const stored = await storeApiKey(providerId, key);
    if (stored) setConfigured((current) => new Set([...current, providerId]));
    setSaving(false);
    return stored;
  }, []);

  const deleteKey = useCallback(async (providerId: string) => {
    const deleted = await deleteApiKey(providerId);
    if (deleted) setConfigured((current) => new Set([...current].filter((id) => id !== providerId)));
    return deleted;
  }, []);

  return { configured, version, saving, storeKey, deleteKey };
}

export interface CustomServerChange {
  baseUrl: string;
  /** The model names as typed, one per line. */
  modelsText: string;
  /** A typed key replaces the stored one; an empty one keeps it. */
  key: string;
}

export interface CustomServer {
  config: CustomProviderConfig;
  hasKey: boolean;
  saving: boolean;
  /** Why the last save failed, in words for the user; null after a good one. */
  error: string | null;
  clearError: () => void;
  /** Saves the server and the key; answers whether both were kept. */
  save: (change: CustomServerChange) => Promise<boolean>;
  /** Forgets the server and its key; answers whether the server was forgotten. */
  remove: () => Promise<boolean>;
}

const NO_SERVER: CustomProviderConfig = { baseUrl: "", models: [] };

/**
 * The user's own OpenAI-compatible server and whether a key is stored for it, read again each
 * time the settings open. The backend checks the URL and answers with a message for the user
 * when it refuses one.
 */
export function useCustomServer(open: boolean): CustomServer {
  const [config, setConfig] = useState<CustomProviderConfig>(NO_SERVER);
  const [hasKey, setHasKey] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    let current = true;
    void (async () => {
      const [found, keyed] = [await getCustomProvider(), await hasApiKey(CUSTOM_PROVIDER)];
      if (!current) return;
      setConfig(found);
      setHasKey(keyed);
    })();
    return () => {
      current = false;
    };
  }, [open]);

  const save = useCallback(
    async ({ baseUrl, modelsText, key }: CustomServerChange) => {
      if (saving) return false;
      setSaving(true);
      setError(null);
      try {
        const saved = await saveCustomProvider({ baseUrl: baseUrl.trim(), models: modelsText.split("\n") });
        if (key.trim() && !(await storeApiKey(CUSTOM_PROVIDER, key.trim()))) {
          // The server is saved even when its key is not: the form stays open to say so.
          setConfig(saved);
          setError("The key could not be stored");
          return false;
        }
        setConfig(saved);
        if (key.trim()) setHasKey(true);
        return true;
      } catch (failure) {
        setError(typeof failure === "string" ? failure : failure instanceof Error ? failure.message : "Save failed");
        return false;
      } finally {
        setSaving(false);
      }
    },
    [saving],
  );

  const remove = useCallback(async () => {
    try {
      await saveCustomProvider(NO_SERVER);
    } catch {
      return false;
    }
    await deleteApiKey(CUSTOM_PROVIDER);
    setConfig(NO_SERVER);
    setHasKey(false);
    return true;
  }, []);

  const clearError = useCallback(() => setError(null), []);

  return { config, hasKey, saving, error, clearError, save, remove };
}
