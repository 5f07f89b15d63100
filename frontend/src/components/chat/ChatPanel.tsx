import { Sparkles } from "lucide-react";
import type { Connection } from "@/lib/bridge";

export interface ChatPanelProps {
  /** The chat's own id (its tab's id), unique within the workspace. */
  chatId: string;
  /** The workspace's browsing session, or null; a chat runs on the connection itself. */
  sessionId: string | null;
  connection: Connection;
  /** Table names loaded by the sidebar, for mentions. */
  tables: string[];
  /** Text the input starts with (from "Ask AI"); it is not sent by itself. */
  initialInput?: string;
  /** Whether this chat's tab is the one shown. Hidden chats stay mounted. */
  active: boolean;
}

/** Placeholder for the chat: it names the connection and holds the input's first text. */
export function ChatPanel({ chatId, connection, tables, initialInput }: ChatPanelProps) {
  return (
    <div data-testid="chat-panel" data-chat-id={chatId} className="flex h-full flex-col bg-[#f9f9fc] text-[#111118]">
      <div className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center">
        <span className="flex size-10 items-center justify-center rounded-xl bg-[#5b5bd6]/10 text-[#5b5bd6]">
          <Sparkles className="size-5" />
        </span>
        <div className="text-sm font-medium">Ask about {connection.name}</div>
        <div className="text-xs text-[#9898a6]">
          {tables.length} {tables.length === 1 ? "table" : "tables"} available
        </div>
      </div>
      <div className="border-t border-[#e4e4ec] bg-white p-3">
        <textarea
          aria-label="Message"
          defaultValue={initialInput ?? ""}
          rows={2}
          placeholder="Ask a question about your data…"
          className="w-full resize-none rounded-lg border border-[#e4e4ec] bg-white px-3 py-2 font-mono text-[13px] outline-none focus:border-[#5b5bd6]"
        />
      </div>
    </div>
  );
}
