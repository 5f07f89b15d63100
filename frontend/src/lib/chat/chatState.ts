// The state of one chat and how the backend's chat: events change it. Pure, so the event
// handling is tested without a browser; useDbChat feeds it.
import type { ChatEventName, ChatEventPayloads } from "@/lib/bridge";
import { NO_RESULT_FOR_MODEL, STOPPED_BY_USER, type ChatMessageData, type MessagePart, type ToolPart } from "./messages";

export type ChatStatus = "idle" | "submitted" | "streaming";

export interface PendingApproval {
  callId: string;
  query: string;
  toolName: string;
  /** The tool call the card asks about; its result takes the card down. */
  toolCallId?: string;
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
  /** The provider the latest question went to (its id), once the turn has started. */
  provider: string | null;
  /** In order of first arrival; a repeated call id replaces its entry in place. */
  pendingApprovals: PendingApproval[];
  tokenUsage: TokenUsage | null;
}

export type ChatEvent = {
  [E in ChatEventName]: { name: E; payload: ChatEventPayloads[E] };
}[ChatEventName];

export type ChatAction =
  | { type: "send"; user: ChatMessageData; assistant: ChatMessageData }
  /** The last question asked again after a failed turn: a new answer after it. */
  | { type: "retry"; assistant: ChatMessageData }
  /** The turn's model request is on its way to this provider. */
  | { type: "started"; provider: string }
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
    provider: null,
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

/** Text continues the last part when that is text; after a tool part it starts a new part. */
function appendText(message: ChatMessageData, text: string): ChatMessageData {
  const last = message.parts[message.parts.length - 1];
  if (last?.type !== "text") {
    return { ...message, parts: [...message.parts, { type: "text", text, state: "streaming" }] };
  }
  return { ...message, parts: [...message.parts.slice(0, -1), { ...last, text: last.text + text }] };
}

function isWaiting(part: MessagePart): part is ToolPart {
  return part.type !== "text" && (part.state === "input-streaming" || part.state === "input-available");
}

/**
 * The answer with a call's result filled in. Only a call of this answer that still waits can
 * take it: a server may repeat a call id, and a finished call never changes.
 */
function withToolResult(message: ChatMessageData, payload: ChatEventPayloads["chat:tool_result"]): ChatMessageData {
  const index = message.parts.findIndex((part) => isWaiting(part) && part.toolCallId === payload.toolCallId);
  if (index < 0) {
    return message;
  }
  const parts = message.parts.slice();
  parts[index] = applyToolResult(parts[index] as ToolPart, payload);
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
  return { ...endWaitingCalls(message, STOPPED_BY_USER), stopped: true };
}

/** The answer as its turn left it: text finished, and calls still waiting ended with `reason`. */
function endWaitingCalls(message: ChatMessageData, reason: string): ChatMessageData {
  const parts = message.parts.map((part): MessagePart => {
    if (part.type === "text") {
      return { ...part, state: "done" };
    }
    return isWaiting(part) ? { ...part, state: "error", errorText: reason } : part;
  });
  return { ...message, parts };
}

/** An answer that ended with nothing in it leaves no empty bubble behind. */
function withoutEmptyAnswer(state: ChatState): ChatState {
  const last = state.messages[state.messages.length - 1];
  if (last?.role === "assistant" && last.parts.length === 0 && !last.stopped) {
    return { ...state, messages: state.messages.slice(0, -1) };
  }
  return state;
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
      const { toolCallId } = event.payload;
      const next = withLastAssistant(state, (message) => withToolResult(message, event.payload));
      // A card whose call has its result (a timed-out wait) has nothing left to decide.
      const pendingApprovals = state.pendingApprovals.filter((entry) => entry.toolCallId !== toolCallId);
      return pendingApprovals.length === state.pendingApprovals.length ? next : { ...next, pendingApprovals };
    }
    case "chat:approval_request": {
      const approval: PendingApproval = {
        callId: event.payload.callId,
        query: event.payload.query,
        toolName: event.payload.toolName,
        ...(event.payload.toolCallId ? { toolCallId: event.payload.toolCallId } : {}),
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
      return withoutEmptyAnswer({ ...state, status: "idle", pendingApprovals: [] });
    case "chat:error": {
      const ended = withLastAssistant(state, (message) => endWaitingCalls(message, NO_RESULT_FOR_MODEL));
      return withoutEmptyAnswer({ ...ended, status: "idle", error: event.payload.message ?? "", pendingApprovals: [] });
    }
  }
  return state;
}

/** The events that build an answer; once its turn has ended, a late one changes nothing. */
const ANSWER_EVENTS: ReadonlySet<ChatEventName> = new Set(["chat:text_delta", "chat:tool_start", "chat:tool_result", "chat:approval_request"]);

export function chatReducer(state: ChatState, action: ChatAction): ChatState {
  switch (action.type) {
    case "send":
      // The user's message and the empty answer reach the screen together.
      return { ...state, messages: [...state.messages, action.user, action.assistant], status: "streaming", error: null };
    case "retry":
      return { ...state, messages: [...state.messages, action.assistant], status: "streaming", error: null };
    case "started":
      return { ...state, provider: action.provider };
    case "approval-decided":
      return { ...state, pendingApprovals: state.pendingApprovals.filter((entry) => entry.callId !== action.callId) };
    case "event":
      if (action.event.payload?.sessionId !== state.sessionId) {
        return state;
      }
      if (state.status === "idle" && ANSWER_EVENTS.has(action.event.name)) {
        return state;
      }
      return applyEvent(state, action.event);
  }
}
