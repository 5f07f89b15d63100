import { useEffect, useRef } from "react";
import { X } from "lucide-react";
import { useEscapeLayer } from "@/hooks/useEscapeLayer";
import type { ExpandPayload } from "@/lib/chat/toolResults";
import { ToolResultTable } from "./ToolResultTable";

/**
 * The full result, sliding in over the chat's right side; a click on the chat or Escape
 * closes it. It takes the focus while open and gives it back when it closes.
 */
export function ResultPane({ payload, onClose }: { payload: ExpandPayload; onClose: () => void }) {
  useEscapeLayer(true, onClose);
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus(), []);
  return (
    <div className="absolute inset-0 z-30 flex">
      <div className="flex-1 bg-black/10" onClick={onClose} data-testid="result-pane-backdrop" />
      <div className="animate-slide-in-right flex w-[58%] flex-col border-l border-line bg-surface-sunken shadow-xl" data-testid="result-pane">
        <div className="flex h-11 shrink-0 items-center gap-2 border-b border-line bg-surface px-4">
          <span className="flex-1 truncate text-sm font-medium text-ink">{payload.title}</span>
          <button ref={closeButton} type="button" aria-label="Close" onClick={onClose} className="rounded-md p-1 text-ink-soft hover:bg-surface-hover">
            <X className="size-4" />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">
          <ToolResultTable rows={payload.data} exportName={payload.title} />
        </div>
      </div>
    </div>
  );
}
