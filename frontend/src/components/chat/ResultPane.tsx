import { X } from "lucide-react";
import type { ExpandPayload } from "@/lib/chat/toolResults";
import { ToolResultTable } from "./ToolResultTable";

/** The full result, sliding in over the chat's right side; a click on the chat closes it. */
export function ResultPane({ payload, onClose }: { payload: ExpandPayload; onClose: () => void }) {
  return (
    <div className="absolute inset-0 z-30 flex">
      <div className="flex-1 bg-black/10" onClick={onClose} data-testid="result-pane-backdrop" />
      <div className="animate-slide-in-right flex w-[58%] flex-col border-l border-[#e4e4ec] bg-[#f9f9fc] shadow-xl" data-testid="result-pane">
        <div className="flex h-11 shrink-0 items-center gap-2 border-b border-[#e4e4ec] bg-white px-4">
          <span className="flex-1 truncate text-sm font-medium text-[#111118]">{payload.title}</span>
          <button type="button" aria-label="Close" onClick={onClose} className="rounded-md p-1 text-[#6b6b7a] hover:bg-[#f5f5f9]">
            <X className="size-4" />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">
          <ToolResultTable rows={payload.data} columnOrder={payload.columns} exportName={payload.title} />
        </div>
      </div>
    </div>
  );
}
