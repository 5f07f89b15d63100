// A chat as the connection store keeps it, and back. Saved when a turn ends and when the
// chat is closed; opened again whole from the history, ready for a follow-up question.
import type { SavedChat, SavedChatMessage, SavedChatPart } from "@/lib/bridge";
import type { TokenUsage } from "./chatState";
import { isToolPart, NO_RESULT_FOR_MODEL, type ChatMessageData, type MessagePart, type ToolPart } from "./messages";

/** A saved chat's label is its first question, cut to this many characters. */
export const LABEL_LENGTH = 60;

/** The chat's label: its first question on one line, shortened; the fallback before any. */
export function chatLabel(messages: readonly ChatMessageData[], fallback: string): string {
  const first = messages.find((message) => message.role === "user");
  const text = first?.parts.map((part) => (part.type === "text" ? part.text : "")).join(" ") ?? "";
  const line = text.replace(/\s+/g, " ").trim();
  if (!line) return fallback;
  return line.length > LABEL_LENGTH ? `${line.slice(0, LABEL_LENGTH - 1).trimEnd()}…` : line;
}

/** Every text of the chat on one string, for the history's search. */
export function chatSearchText(messages: readonly ChatMessageData[]): string {
  return messages
    .flatMap((message) => message.parts)
    .map((part) => (part.type === "text" ? part.text : ""))
    .filter(Boolean)
    .join("\n");
}

function savedPart(part: MessagePart): SavedChatPart {
  if (!isToolPart(part)) {
    return { type: "text", text: part.text, state: part.state };
  }
  return {
    type: part.type,
    toolCallId: part.toolCallId,
    toolName: part.toolName ?? "",
    state: part.state,
    input: part.input ?? null,
    output: part.output ?? null,
    errorText: part.errorText ?? "",
    ...(part.outputNote ? { outputNote: part.outputNote } : {}),
  };
}

/** The record to save: the conversation's own fields and nothing else (never a key). */
export function toSavedChat(
  id: string,
  connectionId: number,
  label: string,
  messages: readonly ChatMessageData[],
  usage: TokenUsage | null,
): SavedChat {
  return {
    id,
    connectionId,
    label,
    messages: messages
      .filter((message) => message.role !== "system")
      .map((message) => ({
        id: message.id,
        role: message.role as SavedChatMessage["role"],
        parts: message.parts.map(savedPart),
        ...(message.model ? { model: message.model } : {}),
        ...(message.stopped ? { stopped: true } : {}),
      })),
    usage: usage ? { ...usage } : null,
  };
}

function restoredPart(part: SavedChatPart): MessagePart {
  if (part.type === "text") {
    return { type: "text", text: part.text ?? "", state: part.state === "done" ? "done" : "streaming" };
  }
  const finished = part.state === "output-available" || part.state === "error";
  const tool: ToolPart = {
    type: part.type as ToolPart["type"],
    toolCallId: part.toolCallId ?? "",
    toolName: part.toolName || undefined,
    // A call the chat was closed on never gets its result now; it reads as not completed.
    state: finished ? (part.state as ToolPart["state"]) : "error",
    input: part.input ?? {},
  };
  if (part.output !== null && part.output !== undefined) tool.output = part.output;
  if (part.errorText) tool.errorText = part.errorText;
  if (!finished) tool.errorText = NO_RESULT_FOR_MODEL;
  if (part.outputNote) tool.outputNote = part.outputNote;
  return tool;
}

/** The conversation and usage of a saved chat, as the chat view holds them. */
export function fromSavedChat(saved: SavedChat): { messages: ChatMessageData[]; tokenUsage: TokenUsage | null } {
  return {
    messages: (saved.messages ?? []).map((message) => ({
      id: message.id,
      role: message.role,
      parts: (message.parts ?? []).map(restoredPart),
      ...(message.model ? { model: message.model } : {}),
      ...(message.stopped ? { stopped: true } : {}),
    })),
    tokenUsage: saved.usage ? { ...saved.usage } : null,
  };
}
