import { useRef, type PointerEvent } from "react";
import { MIN_COLUMN_WIDTH } from "@/lib/gridWindow";

/**
 * The grip on a column title's right edge: dragging it sets the column's width (never under
 * MIN_COLUMN_WIDTH). Its clicks stay its own, so that a drag never sorts the column.
 */
export function ColumnResizer({ name, width, onResize }: { name: string; width: number; onResize: (width: number) => void }) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const move = (event: PointerEvent<HTMLSpanElement>) => {
    if (drag.current === null) return;
    onResize(resizedWidth(drag.current.width, event.clientX - drag.current.x));
  };
  return (
    <span
      role="separator"
      aria-orientation="vertical"
      aria-label={`Resize ${name}`}
      aria-valuenow={Math.round(width)}
      data-testid="column-resizer"
      onPointerDown={(event) => {
        event.preventDefault();
        event.stopPropagation();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: event.clientX, width };
      }}
      onPointerMove={move}
      onPointerUp={(event) => {
        move(event);
        drag.current = null;
        event.currentTarget.releasePointerCapture?.(event.pointerId);
      }}
      onPointerCancel={() => (drag.current = null)}
      onClick={(event) => event.stopPropagation()}
      className="absolute top-0 right-0 z-10 h-full w-1.5 cursor-col-resize hover:bg-primary/40"
    />
  );
}

/** A column's width after its grip moved `delta` pixels from where the drag began. */
export const resizedWidth = (startWidth: number, delta: number) => Math.max(MIN_COLUMN_WIDTH, Math.round(startWidth + delta));
