// The conversation as the page holds it, and its form in a chat request.
import type { AgentMessage, ToolResultMsg } from "@/lib/bridge";

export interface TextPart {
  type: "text";
  text: string;
  /** User parts are "done"; assistant parts stay "streaming". */
  state: "streaming" | "done";
}

export type ToolPartState = "input-streaming" | "input-available" | "output-available" | "error";

export interface ToolPart {
  /** "tool-" followed by the tool name, or "dynamic-tool" for a part that names it in toolName. */
  type: `tool-${string}` | "dynamic-tool";
  toolCallId: string;
  toolName?: string;
  state: ToolPartState;
  /** The call's decoded arguments; an empty object until the result brings them. */
  input: unknown;
  /** The decoded result, or the raw text when it is not JSON. */
  output?: unknown;
  /** The result text exactly as the backend sent it; what the model is shown on a later turn. */
  outputText?: string;
  errorText?: string;
  /** Set on a reopened chat when the output was shortened for saving; says what was kept. */
  outputNote?: string;
}

export type MessagePart = TextPart | ToolPart;

export interface ChatMessageData {
  id: string;
  role: "user" | "assistant" | "system";
  parts: MessagePart[];
  /** For assistant messages: the display name of the model chosen when it was sent. */
  model?: string;
  /** For assistant messages: the user stopped the answer; what had arrived is kept. */
  stopped?: boolean;
}

/** What the backend reports for a call the user skipped, and what the model is told instead. */
export const SKIPPED_BY_USER = "skipped by user";
export const NOT_APPROVED_FOR_MODEL = "Query was not approved by user";
/** The model's answer for a call whose result never arrived (the turn ended before it). */
export const NO_RESULT_FOR_MODEL = "Tool call did not complete";
/** The result of a call that the user's Stop cut short, for the page and the model alike. */
export const STOPPED_BY_USER = "Stopped by user";

export function isToolPart(part: MessagePart): part is ToolPart {
  return part.type !== "text";
}

/** The tool's name: the part kind less "tool-", else the part's toolName, else "unknown". */
export function toolNameOf(part: ToolPart): string {
  const fromKind = part.type.startsWith("tool-") ? part.type.slice("tool-".length) : "";
  return fromKind || part.toolName || "unknown";
}

function inputText(input: unknown): string {
  if (input === undefined || input === null) {
    return "{}";
  }
  if (typeof input === "object" && !Array.isArray(input) && Object.keys(input).length === 0) {
    return "{}";
  }
  return JSON.stringify(input);
}

/** What the model is shown as this call's result on a later turn. */
function resultContent(part: ToolPart): string {
  if (part.state === "error") {
    return part.errorText === SKIPPED_BY_USER ? NOT_APPROVED_FOR_MODEL : (part.errorText ?? "");
  }
  if (part.state === "output-available") {
    return part.outputText ?? (typeof part.output === "string" ? part.output : JSON.stringify(part.output));
  }
  return NO_RESULT_FOR_MODEL;
}

/**
 * The history of a chat request: one entry per message, and after each assistant message
 * that made tool calls a "tool" message answering every one of them, because the providers
 * refuse a tool call that is not followed by its result.
 */
export function serializeMessages(messages: readonly ChatMessageData[]): AgentMessage[] {
  const history: AgentMessage[] = [];
  for (const message of messages) {
    const entry: AgentMessage = { role: message.role as AgentMessage["role"] };
    const texts = message.parts.filter((part): part is TextPart => part.type === "text");
    const tools = message.parts.filter(isToolPart);
    // An answer stopped before anything arrived says nothing, and a provider refuses an
    // assistant message without content.
    if (message.stopped && tools.length === 0 && texts.every((part) => part.text === "")) {
      continue;
    }
    if (texts.length > 0) {
      entry.text = texts.map((part) => part.text).join("");
    }
    if (tools.length > 0) {
      entry.toolCalls = tools.map((part) => ({ id: part.toolCallId, name: toolNameOf(part), input: inputText(part.input) }));
    }
    history.push(entry);
    if (message.role === "assistant" && tools.length > 0) {
      const toolResults: ToolResultMsg[] = tools.map((part) => ({ toolCallId: part.toolCallId, content: resultContent(part) }));
      history.push({ role: "tool", toolResults });
    }
  }
  return history;
}
