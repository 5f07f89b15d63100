import { useEffect, useMemo, useState } from "react";
import { ArrowDown, Sparkles } from "lucide-react";
import type { Connection, SavedChat } from "@/lib/bridge";
import { useChatSaving } from "@/hooks/useChatSaving";
import { useDbChat } from "@/hooks/useDbChat";
import { useFollowStream } from "@/hooks/useFollowStream";
import { useModelChoice } from "@/hooks/useModelChoice";
import { formatUsage } from "@/lib/chat/models";
import { isBusy } from "@/lib/chat/chatState";
import { fromSavedChat } from "@/lib/chat/savedChat";
import type { ExpandPayload } from "@/lib/chat/toolResults";
import { ChatError } from "./ChatError";
import { ChatInput } from "./ChatInput";
import { ChatMessage } from "./ChatMessage";
import { ChatResultsProvider } from "./ChatResults";
import { ModelMenu } from "./ModelMenu";
import { QueryApproval } from "./QueryApproval";
import { ResultPane } from "./ResultPane";
import { Switch } from "@/components/ui/switch";

const SUGGESTIONS = [
  "List all tables in this database",
  "Show me the schema of the users table",
  "What are the 10 most recent orders?",
];

export interface ChatPanelProps {
  /** The chat's tab id in the workspace. */
  chatId?: string;
  /** The workspace's browsing session; a chat turn opens its own connection instead. */
  sessionId?: string | null;
  /** The saved connection the chat is about. */
  connection?: Connection;
  /** The saved connection's id when no connection record is given; 0 when there is none. */
  connectionId?: number;
  /** The table names the sidebar loaded, for @mentions. */
  tables?: readonly string[];
  /** Text the input starts with (not sent). */
  initialInput?: string;
  /** Whether the chat's tab is shown; a hidden chat keeps receiving its events. */
  active?: boolean;
  /** The tab's label; a saved chat is labelled by its first question, this until there is one. */
  label?: string;
  /** A saved chat to open again, whole. */
  saved?: SavedChat;
  /** Hears of each save of the chat (when a turn ends, and when the chat goes away). */
  onSaved?: (saved: SavedChat) => void;
  /** Hears whether an approval card is waiting for the user, for the tab's badge. */
  onWaitingChange?: (waiting: boolean) => void;
  /** Opens Settings, offered where a failed turn's fix is there (a refused key). */
  onOpenSettings?: () => void;
  /** Opens a statement of the agent's in a new query tab. */
  onOpenInEditor?: (sql: string) => void;
}

/** One chat tab: the conversation with the agent about the open database. */
export function ChatPanel({
  connection,
  connectionId,
  tables = [],
  initialInput = "",
  label = "",
  saved,
  onSaved,
  onWaitingChange,
  onOpenSettings,
  onOpenInEditor,
}: ChatPanelProps) {
  const { model, setModel, configured, models, requestSelection } = useModelChoice();
  const [restored] = useState(() => (saved ? { id: saved.id, ...fromSavedChat(saved) } : undefined));
  const owner = connection?.id ?? connectionId ?? 0;
  const chat = useDbChat(owner, requestSelection, restored);
  useChatSaving(
    {
      sessionId: chat.sessionId,
      connectionId: owner,
      fallbackLabel: label,
      messages: chat.messages,
      status: chat.status,
      tokenUsage: chat.tokenUsage,
    },
    onSaved,
  );
  const [input, setInput] = useState(initialInput);
  const [menuOpen, setMenuOpen] = useState(false);
  const [pane, setPane] = useState<ExpandPayload | null>(null);
  const busy = isBusy(chat.status);
  // Approval cards and the error box come after the messages; they come into view too.
  const follow = useFollowStream<HTMLDivElement>([chat.messages, chat.pendingApprovals.length, chat.error]);

  const waiting = chat.pendingApprovals.length > 0;
  useEffect(() => {
    onWaitingChange?.(waiting);
  }, [waiting, onWaitingChange]);
  // A chat that goes away leaves nothing waiting behind.
  useEffect(() => () => onWaitingChange?.(false), [onWaitingChange]);

  // The answer streaming in redraws the messages on every frame; the input below them stays
  // as it is unless what it shows changed.
  const { sendMessage, stop, autoApproveReads, setAutoApproveReads, tokenUsage } = chat;
  const { jumpToLatest } = follow;
  const inputArea = useMemo(
    () => (
        <div className="shrink-0 border-t border-line px-4 pt-3 pb-2">
          <ChatInput
            value={input}
            onChange={setInput}
            tables={tables}
            busy={busy}
            onSubmit={(text, contextTables) => {
              // Asking is reading the latest again.
              jumpToLatest();
              sendMessage(text, model.name, contextTables);
            }}
            onStop={stop}
            options={
              <label className="flex min-w-0 cursor-pointer items-center gap-1.5 text-[11px] text-ink-soft">
                <Switch
                  checked={autoApproveReads}
                  onCheckedChange={setAutoApproveReads}
                  aria-label="Run read-only queries without asking"
                  className="h-4 w-7 [&>span]:size-3 data-[state=checked]:[&>span]:translate-x-[13px]"
                />
                <span className="truncate">Run read-only queries without asking</span>
              </label>
            }
            modelButton={
              <ModelMenu model={model} configured={configured} models={models} open={menuOpen} onOpenChange={setMenuOpen} onSelect={setModel} />
            }
          />
          <div className="mt-1.5 flex items-center justify-between px-1 text-[10px] text-ink-faint">
            <span data-testid="token-usage">{tokenUsage ? formatUsage(tokenUsage) : ""}</span>
            <span>Enter to send · Shift+Enter for new line · @ for table context</span>
          </div>
        </div>
    ),
    [input, tables, busy, model, configured, models, menuOpen, setModel, sendMessage, stop, autoApproveReads, setAutoApproveReads, tokenUsage, jumpToLatest],
  );

  const last = chat.messages.length - 1;
  return (
    <div className="relative flex h-full min-h-0 flex-col bg-surface-sunken" data-testid="chat-panel">
      <div className="relative min-h-0 flex-1">
        <div ref={follow.scroller} onScroll={follow.onScroll} onWheel={follow.onWheel} className="h-full overflow-y-auto px-4" data-testid="chat-scroller">
          {chat.messages.length === 0 ? (
            <div className="mx-auto flex h-full max-w-lg flex-col items-center justify-center py-5 text-center">
              <div className="flex size-12 items-center justify-center rounded-2xl bg-primary/10">
                <Sparkles className="size-6 text-primary" />
              </div>
              <h2 className="mt-4 text-lg font-semibold text-ink">Chat with your database</h2>
              <p className="mt-1 text-sm text-ink-soft">
                Ask questions about your data. I can explore tables, run queries, and help you understand your database.
              </p>
              <div className="mt-5 grid w-full grid-cols-2 gap-2">
                {SUGGESTIONS.map((suggestion) => (
                  <button
                    key={suggestion}
                    type="button"
                    onClick={() => setInput(suggestion)}
                    className="rounded-xl border border-line bg-surface px-3 py-2.5 text-left text-xs text-ink-soft hover:border-primary/40 hover:text-ink"
                  >
                    {suggestion}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <div className="flex flex-col gap-4 py-5">
              <ChatResultsProvider messages={chat.messages}>
                {chat.messages.map((message, index) => (
                  <ChatMessage
                    key={message.id}
                    message={message}
                    streaming={busy && index === last && message.role === "assistant"}
                    dbType={connection?.type}
                    onExpand={setPane}
                    onOpenInEditor={onOpenInEditor}
                  />
                ))}
              </ChatResultsProvider>
              {chat.pendingApprovals.map((approval, index) => (
                <QueryApproval
                  key={approval.callId}
                  {...approval}
                  takeFocus={index === 0 && input.trim() === ""}
                  dbType={connection?.type}
                  onDecision={chat.handleApprovalDecision}
                  onOpenInEditor={onOpenInEditor}
                />
              ))}
              {chat.error !== null && (
                <ChatError
                  message={chat.error}
                  provider={chat.provider}
                  onRetry={() => {
                    follow.jumpToLatest();
                    chat.retry(model.name);
                  }}
                  onOpenSettings={onOpenSettings}
                />
              )}
            </div>
          )}
        </div>
        {!follow.atBottom && chat.messages.length > 0 && (
          <button
            type="button"
            onClick={follow.jumpToLatest}
            className="absolute bottom-3 left-1/2 z-10 inline-flex -translate-x-1/2 items-center gap-1.5 rounded-full border border-border bg-background px-3 py-1.5 text-xs font-medium text-foreground shadow-md hover:bg-muted"
          >
            <ArrowDown className="size-3.5" aria-hidden="true" />
            Jump to latest
          </button>
        )}
      </div>
      {inputArea}
      {pane && <ResultPane payload={pane} onClose={() => setPane(null)} />}
    </div>
  );
}
