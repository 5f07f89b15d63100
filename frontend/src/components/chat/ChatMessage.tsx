import { memo } from "react";
import { CircleStop, Sparkles } from "lucide-react";
import { isToolPart, type ChatMessageData, type MessagePart, type ToolPart } from "@/lib/chat/messages";
import type { ExpandPayload } from "@/lib/chat/toolResults";
import { MarkdownText } from "./MarkdownText";
import { ToolCallRow } from "./ToolCallRow";

export interface ChatMessageProps {
  message: ChatMessageData;
  streaming: boolean;
  /** The connection's type, for drawing the statements of tool calls. */
  dbType?: string;
  onExpand?: (payload: ExpandPayload) => void;
  /** Opens a tool call's statement in a new query tab. */
  onOpenInEditor?: (sql: string) => void;
}

type Group = { kind: "text"; text: string; key: number } | { kind: "tool"; part: ToolPart; key: number };

/** Consecutive text parts form one group; every tool part is a group of its own. */
function groupParts(parts: readonly MessagePart[]): Group[] {
  const groups: Group[] = [];
  parts.forEach((part, index) => {
    const last = groups[groups.length - 1];
    if (isToolPart(part)) {
      groups.push({ kind: "tool", part, key: index });
    } else if (last?.kind === "text") {
      last.text += part.text;
    } else {
      groups.push({ kind: "text", text: part.text, key: index });
    }
  });
  return groups;
}

/** One message of the conversation: the user's question, or the agent's answer and tool calls. */
export const ChatMessage = memo(function ChatMessage({ message, streaming, dbType, onExpand, onOpenInEditor }: ChatMessageProps) {
  if (message.role === "user") {
    const text = message.parts.map((part) => (part.type === "text" ? part.text : "")).join("");
    return (
      <div className="flex justify-end" data-testid="user-message">
        <div className="max-w-[85%] rounded-3xl rounded-br-lg bg-primary px-4 py-2.5 text-sm font-light whitespace-pre-wrap text-white">
          {text}
        </div>
      </div>
    );
  }
  const groups = groupParts(message.parts);
  const hasText = groups.some((group) => group.kind === "text" && group.text.trim() !== "");
  return (
    <div className="flex items-start gap-2.5" data-testid="assistant-message">
      <div className="flex size-6 shrink-0 items-center justify-center rounded-full bg-primary/10">
        <Sparkles className="size-3.5 text-primary" />
      </div>
      <div className="flex min-w-0 flex-1 flex-col items-start gap-2">
        {groups.map((group) =>
          group.kind === "tool" ? (
            <ToolCallRow key={group.key} part={group.part} dbType={dbType} onExpand={onExpand} onOpenInEditor={onOpenInEditor} />
          ) : group.text === "" ? null : (
            <div
              key={group.key}
              className="max-w-[85%] rounded-2xl rounded-tl-md border border-border bg-surface px-4 py-2.5 text-sm font-light shadow-sm dark:bg-card"
            >
              <MarkdownText text={group.text} />
            </div>
          ),
        )}
        {message.stopped && (
          <span
            data-testid="stopped-mark"
            className="inline-flex items-center gap-1 rounded-full border border-border bg-surface px-2 py-0.5 text-[11px] font-medium text-ink-soft dark:bg-card dark:text-muted-foreground"
          >
            <CircleStop className="size-3" aria-hidden="true" />
            Stopped
          </span>
        )}
        {streaming && !hasText && !message.stopped && (
          <div className="rounded-2xl rounded-tl-md border border-border bg-surface px-4 py-3 shadow-sm dark:bg-card" data-testid="thinking">
            <div className="size-3.5 animate-spin rounded-full border-2 border-primary/30 border-t-primary" />
          </div>
        )}
      </div>
    </div>
  );
});
