import { useEffect, useRef } from "react";

// The page's own overlays (the result pane, the model menu) in the order they opened: Escape
// closes the last one only. Radix's dialogs and menus answer Escape themselves, earlier in
// the event's path, and mark it handled; a handled Escape closes nothing here.
const layers: Array<() => void> = [];

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== "Escape" || event.defaultPrevented || layers.length === 0) return;
  event.preventDefault();
  // Off the stack at once: a second Escape before the overlay has gone closes the next one.
  const top = layers.pop()!;
  if (layers.length === 0) document.removeEventListener("keydown", onKeyDown);
  top();
}

/**
 * While `open`, Escape calls `close` when this is the topmost overlay. When the overlay goes
 * and took the focus with it, the focus returns to the element that had it when it opened.
 */
export function useEscapeLayer(open: boolean, close: () => void) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const layer = () => closeRef.current();
    layers.push(layer);
    if (layers.length === 1) document.addEventListener("keydown", onKeyDown);
    return () => {
      const at = layers.indexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      if (layers.length === 0) document.removeEventListener("keydown", onKeyDown);
      // Only focus that was lost: a click elsewhere has put it where the user wanted.
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (lost && opener?.isConnected) opener.focus();
    };
  }, [open]);
}
