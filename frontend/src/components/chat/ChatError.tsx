import { AlertCircle, RotateCcw, Settings as SettingsIcon } from "lucide-react";
import { describeChatError } from "@/lib/chat/chatErrors";

export interface ChatErrorProps {
  /** The failed turn's error text, as the backend or the start of the turn gave it. */
  message: string;
  /** The provider the question went to, when known. */
  provider: string | null;
  onRetry: () => void;
  /** Opens Settings; offered only where the fix is there. */
  onOpenSettings?: () => void;
}

/** A failed turn: what went wrong in plain words, the provider's own message, and what to do. */
export function ChatError({ message, provider, onRetry, onOpenSettings }: ChatErrorProps) {
  const view = describeChatError(message, provider);
  return (
    <div className="rounded-xl border border-destructive/30 bg-destructive/10 px-4 py-3 text-sm text-destructive" role="alert" data-testid="chat-error">
      <div className="flex items-start gap-2">
        <AlertCircle className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <p data-testid="chat-error-text">{view.text}</p>
          {view.detail && (
            <p className="mt-1 text-xs break-words opacity-80" data-testid="chat-error-detail">
              {view.detail}
            </p>
          )}
          <div className="mt-2 flex flex-wrap gap-2">
            {view.settings && onOpenSettings && (
              <button
                type="button"
                onClick={onOpenSettings}
                className="inline-flex h-7 items-center gap-1.5 rounded-md bg-primary px-3 text-xs font-medium text-primary-foreground hover:bg-primary/90"
              >
                <SettingsIcon className="size-3.5" aria-hidden="true" />
                Open Settings
              </button>
            )}
            <button
              type="button"
              onClick={onRetry}
              className="inline-flex h-7 items-center gap-1.5 rounded-md border border-destructive/30 bg-background px-3 text-xs font-medium text-foreground hover:bg-muted"
            >
              <RotateCcw className="size-3.5" aria-hidden="true" />
              Retry
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
