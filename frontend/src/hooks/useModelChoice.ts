import { useCallback, useEffect, useRef, useState } from "react";
import { getApiKey, hasApiKey } from "@/lib/bridge";
import { DEFAULT_MODEL, PROVIDERS, reconcileSelection, type ModelOption } from "@/lib/chat/models";

/**
 * The chat's chosen model, the providers that have a stored key, and the key to send. Keys
 * are held per provider, so a late answer for one provider can never ride with a request to
 * another.
 */
export function useModelChoice() {
  const [model, setModel] = useState<ModelOption>(DEFAULT_MODEL);
  const [configured, setConfigured] = useState<ReadonlySet<string>>(new Set());
  const [keys, setKeys] = useState<Readonly<Record<string, string | null>>>({});
  const providerRef = useRef(model.provider);
  providerRef.current = model.provider;
  const alive = useRef(true);

  const holdKey = useCallback(async (provider: string) => {
    const key = await getApiKey(provider);
    if (alive.current) setKeys((held) => ({ ...held, [provider]: key }));
  }, []);

  const checkProviderStatus = useCallback(async () => {
    const provider = providerRef.current;
    // One after another: each check reads and decrypts the whole key file.
    const found = new Set<string>();
    for (const id of PROVIDERS) {
      if (await hasApiKey(id)) found.add(id);
    }
    if (!alive.current) return;
    setConfigured(found);
    setModel((current) => reconcileSelection(current, found));
    await holdKey(provider);
  }, [holdKey]);

  useEffect(() => {
    alive.current = true;
    const onFocus = () => void checkProviderStatus();
    window.addEventListener("focus", onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [checkProviderStatus]);

  useEffect(() => {
    void checkProviderStatus();
    void holdKey(model.provider);
  }, [model.provider, checkProviderStatus, holdKey]);

  const apiKey = keys[model.provider] ?? null;
  return { model, setModel, configured, apiKey };
}
