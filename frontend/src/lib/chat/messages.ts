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
/** The start of what the backend reports for a call whose approval nobody gave in time. */
export const APPROVAL_TIMED_OUT = "approval timed out after ";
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
    const text = part.errorText ?? "";
    // The model was told the same during the turn, whether skipped or left unanswered.
    return text === SKIPPED_BY_USER || text.startsWith(APPROVAL_TIMED_OUT) ? NOT_APPROVED_FOR_MODEL : text;
  }
  if (part.state === "output-available") {
    return part.outputText ?? (typeof part.output === "string" ? part.output : JSON.stringify(part.output));
  }
  return NO_RESULT_FOR_MODEL;
}

/** One reply of the model within an answer: its text, then the calls it made. */
interface Reply {
  texts: TextPart[];
  tools: ToolPart[];
}

/**
 * The answer's parts cut into the model's replies: text that follows a tool call was written
 * after the call's result came back, so it starts the next reply.
 */
function repliesOf(parts: readonly MessagePart[]): Reply[] {
  const replies: Reply[] = [{ texts: [], tools: [] }];
  for (const part of parts) {
    let reply = replies[replies.length - 1];
    if (isToolPart(part)) {
      reply.tools.push(part);
      continue;
    }
    if (reply.tools.length > 0) {
      reply = { texts: [], tools: [] };
      replies.push(reply);
    }
    reply.texts.push(part);
  }
  return replies;
}

/**
 * The history of a chat request, in the order things happened: each message, an answer cut
 * into its replies, and after each reply that made tool calls a "tool" message answering
 * every one of them, because the providers refuse a tool call that is not followed by its
 * result.
 */
export function serializeMessages(messages: readonly ChatMessageData[]): AgentMessage[] {
  const history: AgentMessage[] = [];
  for (const message of messages) {
    const texts = message.parts.filter((part): part is TextPart => part.type === "text");
    const hasTools = message.parts.some(isToolPart);
    // An answer stopped before anything arrived says nothing, and a provider refuses an
    // assistant message without content.
    if (message.stopped && !hasTools && texts.every((part) => part.text === "")) {
      continue;
    }
    const replies = message.role === "assistant" ? repliesOf(message.parts) : [{ texts, tools: [] }];
    for (const { texts: replyTexts, tools } of replies) {
      const entry: AgentMessage = { role: message.role as AgentMessage["role"] };
      if (replyTexts.length > 0) {
        entry.text = replyTexts.map((part) => part.text).join("");
      }
      if (tools.length > 0) {
        entry.toolCalls = tools.map((part) => ({ id: part.toolCallId, name: toolNameOf(part), input: inputText(part.input) }));
      }
      history.push(entry);
      if (tools.length > 0) {
        const toolResults: ToolResultMsg[] = tools.map((part) => ({ toolCallId: part.toolCallId, content: resultContent(part) }));
        history.push({ role: "tool", toolResults });
      }
    }
  }
  return history;
}
