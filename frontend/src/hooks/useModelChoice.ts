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
  // The selection as of the latest change, for a request made before the next render.
  const selectedRef = useRef(model);
  // Settles once the first check has learnt which providers can be used.
  const [firstCheck] = useState(() => {
    let settle = () => {};
    const promise = new Promise<void>((resolve) => (settle = resolve));
    return { promise, settle };
  });

  const select = useCallback((next: ModelOption) => {
    selectedRef.current = next;
    setModel(next);
  }, []);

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
    select(reconcileSelection(selectedRef.current, found, offered));
    firstCheck.settle();
    await holdKey(provider);
  }, [holdKey, select, firstCheck]);

  /**
   * The provider, model and key for a request. A question asked while the chat is still
   * learning which providers have a key waits for that, so it never goes to the default
   * provider without a key; the key is read for the provider actually chosen.
   */
  const requestSelection = useCallback(async () => {
    await firstCheck.promise;
    const chosen = selectedRef.current;
    return { provider: chosen.provider, model: chosen.id, apiKey: await getApiKey(chosen.provider) };
  }, [firstCheck]);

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
  return { model, setModel: select, configured, models, apiKey, requestSelection };
}
