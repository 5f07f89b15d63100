import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { CHAT_EVENTS, onChatEvent, type ChatRequest } from "@/lib/bridge";
import { boundApp } from "@/lib/runtime";
import { chatReducer, initialChatState, type ChatEvent, type TokenUsage } from "@/lib/chat/chatState";
import { serializeMessages, type ChatMessageData } from "@/lib/chat/messages";
import { newId } from "@/lib/chat/ids";
import { readAgentCharts } from "@/lib/chat/agentCharts";

export interface ModelSelection {
  provider: string;
  model: string;
  apiKey: string | null;
}

/**
 * One chat's conversation with the agent: sends questions with StartChat and builds the
 * answers from this chat's own chat: events. Several chats listen at once; each keeps to its
 * own session id, also while its tab is hidden. A saved chat opened again keeps its id, so
 * its later saves replace the saved record.
 */
export function useDbChat(
  connectionId: number,
  getSelection: () => ModelSelection | Promise<ModelSelection>,
  restored?: { id: string; messages: ChatMessageData[]; tokenUsage: TokenUsage | null },
) {
  const [state, dispatch] = useReducer(chatReducer, undefined, () =>
    initialChatState(restored?.id ?? newId(), restored),
  );
  // The request carries the history as it stands when the question is sent.
  const messagesRef = useRef(state.messages);
  messagesRef.current = state.messages;
  const selectionRef = useRef(getSelection);
  selectionRef.current = getSelection;
  // The chat's own "Run read-only queries without asking", off until the user turns it on.
  const [autoApproveReads, setAutoApproveReads] = useState(false);
  const autoApproveRef = useRef(autoApproveReads);
  autoApproveRef.current = autoApproveReads;

  useEffect(() => {
    const unsubscribes = CHAT_EVENTS.map((name) =>
      onChatEvent(name, (payload) => dispatch({ type: "event", event: { name, payload } as ChatEvent })),
    );
    return () => unsubscribes.forEach((unsubscribe) => unsubscribe());
  }, []);

  const sessionId = state.sessionId;
  // The latest question's mentioned tables, for asking it again.
  const lastTablesRef = useRef<string[]>([]);

  // Starts a turn with the history as it stands. The turn reports through events. A call that
  // fails to start one would leave the chat busy for good, so its failure ends the turn like
  // the backend's own chat:error.
  const startTurn = useCallback(
    (history: ChatMessageData[], contextTables: string[]) => {
      const autoApproveReads = autoApproveRef.current;
      const drawCharts = readAgentCharts();
      lastTablesRef.current = contextTables;
      Promise.resolve(selectionRef.current())
        .then((selection) => {
          dispatch({ type: "started", provider: selection.provider });
          const request: ChatRequest = {
            sessionId,
            connectionId,
            messages: serializeMessages(history),
            provider: selection.provider,
            model: selection.model,
            apiKey: selection.apiKey ?? "",
            contextTables,
            autoApproveReads,
            ...(drawCharts ? { drawCharts: true } : {}),
          };
          return boundApp().StartChat(request);
        })
        .catch((failure: unknown) => {
          const message = failure instanceof Error ? failure.message : String(failure);
          dispatch({ type: "event", event: { name: "chat:error", payload: { sessionId, message } } });
        });
    },
    [connectionId, sessionId],
  );

  const sendMessage = useCallback(
    (text: string, modelName: string, contextTables: string[]) => {
      const user: ChatMessageData = { id: newId(), role: "user", parts: [{ type: "text", text, state: "done" }] };
      const history = [...messagesRef.current, user];
      dispatch({ type: "send", user, assistant: { id: newId(), role: "assistant", parts: [], model: modelName } });
      startTurn(history, contextTables);
    },
    [startTurn],
  );

  /**
   * Asks the last question again after a failed turn. When the failure left no answer the
   * question is not repeated: a new answer follows it. When part of an answer arrived, that
   * part stays and the question is asked anew after it.
   */
  const retry = useCallback(
    (modelName: string) => {
      const history = messagesRef.current;
      const question = [...history].reverse().find((message) => message.role === "user");
      if (!question) return;
      const contextTables = lastTablesRef.current;
      if (history[history.length - 1] === question) {
        dispatch({ type: "retry", assistant: { id: newId(), role: "assistant", parts: [], model: modelName } });
        startTurn(history, contextTables);
        return;
      }
      const text = question.parts.map((part) => (part.type === "text" ? part.text : "")).join("");
      sendMessage(text, modelName, contextTables);
    },
    [sendMessage, startTurn],
  );

  const handleApprovalDecision = useCallback(async (callId: string, approved: boolean) => {
    await boundApp().SubmitApproval(callId, approved);
    dispatch({ type: "approval-decided", callId });
  }, []);

  // The turn answers with chat:stopped and chat:done; until then the chat stays busy, so a
  // new question cannot be mistaken for the stopped one.
  const stop = useCallback(() => {
    boundApp()
      .StopChat(sessionId)
      .catch((failure: unknown) => console.error("Failed to stop chat:", failure));
  }, [sessionId]);

  return {
    sessionId,
    messages: state.messages,
    status: state.status,
    error: state.error,
    /** The provider the latest question went to, when known: its failure names it. */
    provider: state.provider,
    tokenUsage: state.tokenUsage,
    pendingApprovals: state.pendingApprovals,
    sendMessage,
    retry,
    handleApprovalDecision,
    stop,
    autoApproveReads,
    setAutoApproveReads,
  };
}
