import { useCallback, useEffect, useRef } from "react";
import { deleteQueryTab, listQueryTabs, saveQueryTab, type SavedQueryTab } from "@/lib/bridge";
import type { QueryTab } from "@/lib/workspaceTabs";

/** How long typing must pause before a query tab's text is kept. */
export const QUERY_SAVE_DELAY_MS = 600;

export interface KeptQueryTabs {
  /** The editor's text changed: kept once typing pauses. */
  textChanged: (tabId: string, sql: string) => void;
  /** The tab was closed: it is forgotten, with any save still waiting. */
  forget: (tabId: string) => void;
}

/**
 * Keeps the connection's query tabs across restarts: the kept ones come back when the
 * workspace opens, a new tab is kept at once, and each text change is kept after a pause
 * (and at once when the page goes away).
 */
export function useKeptQueryTabs(
  connectionId: number,
  queries: readonly QueryTab[],
  restore: (kept: SavedQueryTab[]) => void,
): KeptQueryTabs {
  // Tabs the store knows of, the latest text of each, and the saves waiting for a pause.
  const known = useRef(new Set<string>());
  const texts = useRef(new Map<string, string>());
  const waiting = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const latest = useRef(queries);
  latest.current = queries;

  useEffect(() => {
    let current = true;
    void listQueryTabs(connectionId).then((kept) => {
      if (!current || kept.length === 0) return;
      for (const tab of kept) known.current.add(tab.id);
      restore(kept);
    });
    return () => {
      current = false;
    };
  }, [connectionId, restore]);

  const saveNow = useCallback(
    (tabId: string) => {
      const timer = waiting.current.get(tabId);
      if (timer !== undefined) clearTimeout(timer);
      waiting.current.delete(tabId);
      const tab = latest.current.find((query) => query.id === tabId);
      if (!tab) return;
      void saveQueryTab(connectionId, { id: tab.id, title: tab.label, sql: texts.current.get(tabId) ?? tab.sql });
    },
    [connectionId],
  );

  // A tab opened now (not one brought back) is kept from the start.
  useEffect(() => {
    for (const tab of queries) {
      if (known.current.has(tab.id)) continue;
      known.current.add(tab.id);
      saveNow(tab.id);
    }
  }, [queries, saveNow]);

  useEffect(() => {
    const flush = () => [...waiting.current.keys()].forEach(saveNow);
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [saveNow]);

  const textChanged = useCallback(
    (tabId: string, sql: string) => {
      texts.current.set(tabId, sql);
      const timer = waiting.current.get(tabId);
      if (timer !== undefined) clearTimeout(timer);
      waiting.current.set(
        tabId,
        setTimeout(() => saveNow(tabId), QUERY_SAVE_DELAY_MS),
      );
    },
    [saveNow],
  );

  const forget = useCallback(
    (tabId: string) => {
      const timer = waiting.current.get(tabId);
      if (timer !== undefined) clearTimeout(timer);
      waiting.current.delete(tabId);
      texts.current.delete(tabId);
      known.current.delete(tabId);
      void deleteQueryTab(connectionId, tabId);
    },
    [connectionId],
  );

  return { textChanged, forget };
}
