import { useState, type UIEvent } from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Check, Copy, X } from "lucide-react";
import type { FullValue } from "@/lib/cells";
import { useFocusReturn } from "@/components/ui/dialog";
import { useCopyFeedback } from "@/hooks/useCopyFeedback";
import { cn } from "@/lib/utils";
import { JsonTree } from "./JsonTree";

// A long value is laid out a piece at a time: laying out megabytes of text at once keeps the
// window from opening for a second or more. The next piece follows as the reader nears the end.
export const TEXT_CHUNK = 64 * 1024;
const NEAR_END_PX = 600;

/**
 * The whole of a value, over a blurred, dimmed page: large and resizable, text wrapped at
 * word boundaries, JSON as a folding tree, bytes as a hex dump, with Copy. Escape, the close
 * button and a click outside close it; focus goes back to where it was.
 */
export function FullValueWindow({ value, onClose }: { value: FullValue; onClose: () => void }) {
  const focusReturn = useFocusReturn();
  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay
          data-testid="expand-modal"
          className="fixed inset-0 z-50 bg-black/30 backdrop-blur-sm"
          onClick={onClose}
        />
        <DialogPrimitive.Content
          {...focusReturn}
          aria-label="Full value"
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-50 flex h-[min(720px,85vh)] max-h-[95vh] min-h-[200px] w-[min(960px,92vw)] max-w-[98vw] min-w-[320px] -translate-x-1/2 -translate-y-1/2 resize flex-col overflow-hidden rounded-xl border border-line bg-surface p-4 text-ink shadow-xl outline-none"
        >
          <div className="mb-2 flex shrink-0 items-center gap-2">
            <DialogPrimitive.Title className="text-sm font-semibold">Full value</DialogPrimitive.Title>
            {value.kind === "hex" && <span className="font-mono text-xs text-ink-faint">{value.summary}</span>}
            <span className="flex-1" />
            <CopyButton text={value.text} />
            <DialogPrimitive.Close
              aria-label="Close"
              className="flex size-6 items-center justify-center rounded-md text-ink-soft hover:bg-surface-hover hover:text-ink"
            >
              <X className="size-4" />
            </DialogPrimitive.Close>
          </div>
          {value.kind === "json" ? (
            <div data-testid="full-value-body" className="min-h-0 flex-1 overflow-auto rounded-md bg-surface-sunken p-2">
              <JsonTree value={value.json} />
            </div>
          ) : (
            <LazyText text={value.text} mono={value.kind === "hex"} />
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

function LazyText({ text, mono }: { text: string; mono: boolean }) {
  const [shown, setShown] = useState(TEXT_CHUNK);
  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const box = event.currentTarget;
    if (shown < text.length && box.scrollTop + box.clientHeight >= box.scrollHeight - NEAR_END_PX) {
      setShown((current) => current + TEXT_CHUNK);
    }
  };
  return (
    <div data-testid="full-value-body" onScroll={onScroll} className="min-h-0 flex-1 overflow-auto rounded-md bg-surface-sunken p-2">
      <pre className={cn("text-[13px] break-words whitespace-pre-wrap", mono ? "font-mono" : "font-sans")}>
        {shown < text.length ? text.slice(0, shown) : text}
      </pre>
    </div>
  );
}

function CopyButton({ text }: { text: string }) {
  const [copied, copy] = useCopyFeedback("the value");
  return (
    <button
      type="button"
      onClick={() => copy(text)}
      className="flex h-6 items-center gap-1 rounded-md border border-line px-2 text-xs text-ink-soft hover:bg-surface-hover hover:text-ink"
    >
      {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
      {copied ? "Copied" : "Copy"}
    </button>
  );
}
