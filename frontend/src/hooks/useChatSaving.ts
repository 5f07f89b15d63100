import { useEffect, useRef } from "react";
import { saveChat, stopChat, type SavedChat } from "@/lib/bridge";
import type { ChatStatus, TokenUsage } from "@/lib/chat/chatState";
import type { ChatMessageData } from "@/lib/chat/messages";
import { chatLabel, toSavedChat } from "@/lib/chat/savedChat";

export interface ChatToSave {
  sessionId: string;
  connectionId: number;
  /** The tab's label, used until the chat has a first question. */
  fallbackLabel: string;
  messages: ChatMessageData[];
  status: ChatStatus;
  tokenUsage: TokenUsage | null;
}

/**
 * Keeps the chat in the connection store: saved whole when a turn ends and again when the
 * chat goes away (its tab closed, the workspace left), if it changed since. onSaved hears of
 * every save that succeeded.
 */
export function useChatSaving(chat: ChatToSave, onSaved?: (saved: SavedChat) => void) {
  const latest = useRef(chat);
  latest.current = chat;
  const onSavedRef = useRef(onSaved);
  onSavedRef.current = onSaved;
  // The messages as last saved (or as opened): nothing to save while they are the same.
  const savedMessages = useRef<ChatMessageData[]>(chat.messages);
  const wasBusy = useRef(false);
  // Each bound call runs on a thread of its own, so saves go one after another: an older
  // snapshot can never land after a newer one.
  const queue = useRef<Promise<unknown>>(Promise.resolve());

  const save = (when: "in turn" | "now" = "in turn") => {
    const { sessionId, connectionId, fallbackLabel, messages, tokenUsage } = latest.current;
    if (connectionId <= 0 || messages.length === 0 || messages === savedMessages.current) return;
    savedMessages.current = messages;
    const record = toSavedChat(sessionId, connectionId, chatLabel(messages, fallbackLabel), messages, tokenUsage);
    // A page on its way out has no time to wait for an earlier save's answer.
    const sent = when === "now" ? saveChat(record) : queue.current.then(() => saveChat(record));
    queue.current = sent.then((saved) => {
      if (saved) onSavedRef.current?.(saved);
    });
  };

  const busy = chat.status !== "idle";
  useEffect(() => {
    if (wasBusy.current && !busy) save();
    wasBusy.current = busy;
  });

  // On the way out: the state as it stands then.
  useEffect(() => () => save(), []);

  // The page itself going (reloaded, or replaced after its process died) takes every open
  // tab with it: a running turn is stopped, so the backend does not stream to nobody or wait
  // on an approval nobody can see, and the chat is saved as it stands.
  useEffect(() => {
    const onPageHide = () => {
      if (latest.current.status !== "idle") void stopChat(latest.current.sessionId).catch(() => {});
      save("now");
    };
    window.addEventListener("pagehide", onPageHide);
    return () => window.removeEventListener("pagehide", onPageHide);
  }, []);
}
