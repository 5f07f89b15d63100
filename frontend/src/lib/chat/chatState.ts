// The state of one chat and how the backend's chat: events change it. Pure, so the event
// handling is tested without a browser; useDbChat feeds it.
import type { ChatEventName, ChatEventPayloads } from "@/lib/bridge";
import { STOPPED_BY_USER, type ChatMessageData, type MessagePart, type ToolPart } from "./messages";

export type ChatStatus = "idle" | "submitted" | "streaming";

export interface PendingApproval {
  callId: string;
  query: string;
  toolName: string;
}

export interface TokenUsage {
  inputTokens: number;
  outputTokens: number;
  contextWindow: number;
}

export interface ChatState {
  /** This chat's own id, echoed in each of its turns' events. */
  sessionId: string;
  messages: ChatMessageData[];
  status: ChatStatus;
  error: string | null;
  /** In order of first arrival; a repeated call id replaces its entry in place. */
  pendingApprovals: PendingApproval[];
  tokenUsage: TokenUsage | null;
}

export type ChatEvent = {
  [E in ChatEventName]: { name: E; payload: ChatEventPayloads[E] };
}[ChatEventName];

export type ChatAction =
  | { type: "send"; user: ChatMessageData; assistant: ChatMessageData }
  | { type: "approval-decided"; callId: string }
  | { type: "event"; event: ChatEvent };

/** A new chat, or a saved one opened again (its id stays the session id of its turns). */
export function initialChatState(
  sessionId: string,
  restored?: { messages: ChatMessageData[]; tokenUsage: TokenUsage | null },
): ChatState {
  return {
    sessionId,
    messages: restored?.messages ?? [],
    status: "idle",
    error: null,
    pendingApprovals: [],
    tokenUsage: restored?.tokenUsage ?? null,
  };
}

export function isBusy(status: ChatStatus): boolean {
  return status !== "idle";
}

/** Decodes a JSON text; undefined when it is not JSON. */
function decode(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/** The state with the last message replaced, when it is an assistant message. */
function withLastAssistant(state: ChatState, change: (message: ChatMessageData) => ChatMessageData): ChatState {
  const last = state.messages[state.messages.length - 1];
  if (!last || last.role !== "assistant") {
    return state;
  }
  return { ...state, messages: [...state.messages.slice(0, -1), change(last)] };
}

function appendText(message: ChatMessageData, text: string): ChatMessageData {
  const index = message.parts.findIndex((part) => part.type === "text");
  if (index < 0) {
    return { ...message, parts: [...message.parts, { type: "text", text, state: "streaming" }] };
  }
  const parts = message.parts.slice();
  const part = parts[index] as Extract<MessagePart, { type: "text" }>;
  parts[index] = { ...part, text: part.text + text };
  return { ...message, parts };
}

function applyToolResult(part: ToolPart, payload: ChatEventPayloads["chat:tool_result"]): ToolPart {
  const next: ToolPart = { ...part };
  if (payload.input) {
    const input = decode(payload.input);
    if (input.ok) {
      next.input = input.value;
    }
  }
  if (payload.error) {
    next.state = "error";
    next.errorText = payload.error;
    return next;
  }
  const output = decode(payload.output);
  next.state = "output-available";
  next.output = output.ok ? output.value : payload.output;
  next.outputText = payload.output;
  return next;
}

/**
 * The answer as the user stopped it: its text and finished tool calls stay, a call still
 * waiting for its result ends as stopped, and the answer is marked.
 */
function markStopped(message: ChatMessageData): ChatMessageData {
  const parts = message.parts.map((part): MessagePart => {
    if (part.type === "text") {
      return { ...part, state: "done" };
    }
    if (part.state === "input-streaming" || part.state === "input-available") {
      return { ...part, state: "error", errorText: STOPPED_BY_USER };
    }
    return part;
  });
  return { ...message, parts, stopped: true };
}

function applyEvent(state: ChatState, event: ChatEvent): ChatState {
  switch (event.name) {
    case "chat:text_delta":
      return withLastAssistant(state, (message) => appendText(message, event.payload.text));
    case "chat:tool_start": {
      const { toolCallId, toolName } = event.payload;
      const part: ToolPart = { type: `tool-${toolName}`, toolCallId, toolName, state: "input-streaming", input: {} };
      return withLastAssistant(state, (message) => ({ ...message, parts: [...message.parts, part] }));
    }
    case "chat:tool_result": {
      const payload = event.payload;
      let changed = false;
      const messages = state.messages.map((message) => {
        if (message.role !== "assistant" || !message.parts.some((p) => p.type !== "text" && p.toolCallId === payload.toolCallId)) {
          return message;
        }
        changed = true;
        const parts = message.parts.map((p) =>
          p.type !== "text" && p.toolCallId === payload.toolCallId ? applyToolResult(p, payload) : p,
        );
        return { ...message, parts };
      });
      return changed ? { ...state, messages } : state;
    }
    case "chat:approval_request": {
      const approval: PendingApproval = {
        callId: event.payload.callId,
        query: event.payload.query,
        toolName: event.payload.toolName,
      };
      const index = state.pendingApprovals.findIndex((entry) => entry.callId === approval.callId);
      const pendingApprovals =
        index < 0
          ? [...state.pendingApprovals, approval]
          : state.pendingApprovals.map((entry, i) => (i === index ? approval : entry));
      return { ...state, pendingApprovals };
    }
    case "chat:usage": {
      const { inputTokens, outputTokens, contextWindow } = event.payload;
      return { ...state, tokenUsage: { inputTokens, outputTokens, contextWindow } };
    }
    case "chat:stopped":
      // A card still waiting has nothing left to decide: the turn has ended it as not approved.
      return { ...withLastAssistant(state, markStopped), pendingApprovals: [] };
    // Once the turn is over nothing waits for a decision any more: a card left standing
    // could only fail when clicked.
    case "chat:done":
      return { ...state, status: "idle", pendingApprovals: [] };
    case "chat:error":
      return { ...state, status: "idle", error: event.payload.message ?? "", pendingApprovals: [] };
  }
  return state;
}

export function chatReducer(state: ChatState, action: ChatAction): ChatState {
  switch (action.type) {
    case "send":
      // The user's message and the empty answer reach the screen together.
      return { ...state, messages: [...state.messages, action.user, action.assistant], status: "streaming", error: null };
    case "approval-decided":
      return { ...state, pendingApprovals: state.pendingApprovals.filter((entry) => entry.callId !== action.callId) };
    case "event":
      if (action.event.payload?.sessionId !== state.sessionId) {
        return state;
      }
      return applyEvent(state, action.event);
  }
}
