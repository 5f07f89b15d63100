import { createContext, useCallback, useContext, useRef, type ReactNode } from "react";
import type { QueryRows } from "@/lib/chart/plan";
import type { ChatMessageData } from "@/lib/chat/messages";
import { queryRowsOf } from "@/lib/chat/chartSources";

type Lookup = (toolCallId: string) => QueryRows | null;

const ChatResultsContext = createContext<Lookup>(() => null);

/**
 * Lets the agent's charts find the query results of their chat. The lookup reads the latest
 * messages and never changes, so the messages around it do not redraw while an answer streams.
 */
export function ChatResultsProvider({ messages, children }: { messages: readonly ChatMessageData[]; children: ReactNode }) {
  const latest = useRef(messages);
  latest.current = messages;
  const lookup = useCallback<Lookup>((toolCallId) => queryRowsOf(latest.current, toolCallId), []);
  return <ChatResultsContext.Provider value={lookup}>{children}</ChatResultsContext.Provider>;
}

export function useChatResults(): Lookup {
  return useContext(ChatResultsContext);
}
