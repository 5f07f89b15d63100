import { X } from "lucide-react";

/** The whole of a long value, over a blurred, dimmed window; a click outside closes it. */
export function ExpandModal({ value, onClose }: { value: string; onClose: () => void }) {
  return (
    <div
      data-testid="expand-modal"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-4 backdrop-blur-sm"
      onClick={onClose}
    >
      <div
        role="dialog"
        aria-label="Full value"
        className="w-full max-w-[32rem] rounded-xl bg-white p-4 text-[#111118] shadow-xl"
        onClick={(event) => event.stopPropagation()}
      >
        <div className="mb-2 flex items-center justify-between">
          <h3 className="text-sm font-semibold">Full value</h3>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="flex size-6 items-center justify-center rounded-md text-[#6b6b7a] hover:bg-[#f5f5f9] hover:text-[#111118]"
          >
            <X className="size-4" />
          </button>
        </div>
        <pre className="max-h-[240px] overflow-auto rounded-md bg-[#f9f9fc] p-2 font-mono text-[13px] break-all whitespace-pre-wrap">
          {value}
        </pre>
      </div>
    </div>
  );
}
