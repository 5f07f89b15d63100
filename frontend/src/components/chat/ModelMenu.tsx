import { useEffect, useRef } from "react";
import { AlertTriangle, ChevronUp } from "lucide-react";
import { useEscapeLayer } from "@/hooks/useEscapeLayer";
import { cn } from "@/lib/utils";
import { groupModels, MODELS, sameModel, type ModelOption } from "@/lib/chat/models";

export interface ModelMenuProps {
  model: ModelOption;
  configured: ReadonlySet<string>;
  /** The models to list; the fixed list when left out. */
  models?: readonly ModelOption[];
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSelect: (model: ModelOption) => void;
}

/** The model button and the menu above it; models without a key are shown but not offered. */
export function ModelMenu({ model, configured, models = MODELS, open, onOpenChange, onSelect }: ModelMenuProps) {
  const root = useRef<HTMLDivElement>(null);
  useEscapeLayer(open, () => onOpenChange(false));
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) onOpenChange(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open, onOpenChange]);

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        onClick={() => onOpenChange(!open)}
        aria-haspopup="menu"
        aria-expanded={open}
        data-provider={model.provider}
        className="flex h-8 items-center gap-1 rounded-lg px-2 text-xs text-ink-soft hover:bg-surface-hover hover:text-ink"
      >
        {model.name}
        <ChevronUp className={cn("size-3 transition-transform", !open && "rotate-180")} />
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 bottom-full z-20 mb-1 max-h-[300px] min-w-[180px] overflow-y-auto rounded-lg border border-line bg-surface p-1 shadow-lg"
        >
          {groupModels(configured, models).map(({ model: option, available }) => (
            <button
              key={`${option.provider}:${option.id}`}
              type="button"
              role="menuitem"
              disabled={!available}
              onClick={() => {
                onSelect(option);
                onOpenChange(false);
              }}
              className={cn(
                "flex w-full flex-col items-start rounded-md px-2 py-1.5 text-left",
                available ? "hover:bg-surface-hover" : "cursor-not-allowed opacity-50",
                sameModel(option, model) && "bg-brand-tint",
              )}
            >
              <span className="text-xs font-medium text-ink">{option.name}</span>
              {available ? (
                <span className="text-[10px] text-ink-faint">{option.providerName}</span>
              ) : (
                <span className="flex items-center gap-1 text-[10px] text-amber-600">
                  <AlertTriangle className="size-3 text-amber-500" />
                  No API key
                </span>
              )}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
