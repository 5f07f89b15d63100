import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { CHAT_EVENTS, onChatEvent, type ChatRequest } from "@/lib/bridge";
import { boundApp } from "@/lib/runtime";
import { chatReducer, initialChatState, type ChatEvent, type TokenUsage } from "@/lib/chat/chatState";
import { serializeMessages, type ChatMessageData } from "@/lib/chat/messages";
import { newId } from "@/lib/chat/ids";
import { readAgentCharts } from "@/lib/chat/agentCharts";

const MIN_DRAW_INTERVAL_MS = 80;
const DRAW_COST_FACTOR = 10;
const MAX_DRAW_INTERVAL_MS = 300;

/** Runs fn before the first frame drawn once `delay` ms have passed; the returned function cancels it. */
function onFrameAfter(delay: number, fn: () => void): () => void {
  let frame = 0;
  const onTime = () => {
    if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(fn);
    else fn();
  };
  const timer = setTimeout(onTime, Math.max(0, delay));
  return () => {
    clearTimeout(timer);
    if (frame) cancelAnimationFrame(frame);
  };
}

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

  const sessionId = state.sessionId;
  const sessionIdRef = useRef(sessionId);
  sessionIdRef.current = sessionId;

  useEffect(() => {
    // An answer arrives in many small pieces, and drawing costs the same for one piece as for
    // many. What arrives between two drawings is drawn at once, on an animation frame, at most
    // every MIN_DRAW_INTERVAL_MS, and less often while drawing takes long (a long table parsed
    // again as it grows). Every other event draws the text before it first, so the order stays
    // as it came.
    let pending: { sessionId: string; text: string } | null = null;
    let cancelDraw: (() => void) | null = null;
    // When the latest drawing of streamed text ended, and what it cost.
    let drawn = { ended: 0, cost: 0 };
    const flush = () => {
      cancelDraw?.();
      cancelDraw = null;
      if (!pending) return;
      const payload = pending;
      pending = null;
      dispatch({ type: "event", event: { name: "chat:text_delta", payload } });
    };
    // Drawn before the frame is painted, and timed.
    const draw = () => {
      const started = performance.now();
      flushSync(flush);
      const ended = performance.now();
      drawn = { ended, cost: ended - started };
    };
    const unsubscribes = CHAT_EVENTS.map((name) =>
      onChatEvent(name, (payload) => {
        if (name !== "chat:text_delta") {
          flush();
          dispatch({ type: "event", event: { name, payload } as ChatEvent });
          return;
        }
        const piece = payload as { sessionId: string; text: string };
        if (piece.sessionId !== sessionIdRef.current) return;
        pending = pending ? { sessionId: pending.sessionId, text: pending.text + piece.text } : { ...piece };
        if (cancelDraw) return;
        const interval = Math.min(Math.max(MIN_DRAW_INTERVAL_MS, drawn.cost * DRAW_COST_FACTOR), MAX_DRAW_INTERVAL_MS);
        cancelDraw = onFrameAfter(drawn.ended + interval - performance.now(), draw);
      }),
    );
    return () => {
      unsubscribes.forEach((unsubscribe) => unsubscribe());
      cancelDraw?.();
    };
  }, []);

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
