import { useCallback, useEffect, useRef, useState } from "react";
import { CUSTOM_PROVIDER, getApiKey, getCustomProvider, hasApiKey } from "@/lib/bridge";
import { customModels, DEFAULT_MODEL, MODELS, PROVIDERS, reconcileSelection, type ModelOption } from "@/lib/chat/models";

/**
 * The chat's chosen model, the models offered, the providers that can be used (a stored key,
 * or for the user's own server a URL), and the key to send. Keys
 * are held per provider, so a late answer for one provider can never ride with a request to
 * another.
 */
export function useModelChoice() {
  const [model, setModel] = useState<ModelOption>(DEFAULT_MODEL);
  const [configured, setConfigured] = useState<ReadonlySet<string>>(new Set());
  // Every model offered: the fixed list, then the user's own server's models.
  const [models, setModels] = useState<readonly ModelOption[]>(MODELS);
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
    // The user's own server needs no key: it is usable once its URL is set.
    const custom = await getCustomProvider();
    if (custom.baseUrl !== "" && custom.models.length > 0) found.add(CUSTOM_PROVIDER);
    const offered = [...MODELS, ...customModels(custom.baseUrl !== "" ? custom.models : [])];
    if (!alive.current) return;
    setConfigured(found);
    setModels(offered);
    setModel((current) => reconcileSelection(current, found, offered));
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
  return { model, setModel, configured, models, apiKey };
}
