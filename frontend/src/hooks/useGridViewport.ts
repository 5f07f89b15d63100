import { useCallback, useLayoutEffect, useReducer, useRef, type RefObject } from "react";
import { flushSync } from "react-dom";

/** Where a scroll box is scrolled to and how much of it shows. */
export interface Viewport {
  top: number;
  left: number;
  width: number;
  height: number;
}

/**
 * The scroll position and size of `box`, for a grid that draws only what is in view.
 * `changes(before, after)` says whether a new position shows anything new: the grid
 * redraws only then, not on every scroll event, and at once, so that the frame that shows the
 * new position shows its rows too. Before the box has a size (not laid out yet, or in a test
 * without layout) the window's size stands in for it. `onScroll` also serves a caller that
 * has just moved the box itself.
 */
export function useGridViewport(
  box: RefObject<HTMLElement>,
  changes: (before: Viewport, after: Viewport) => boolean,
): { viewport: Viewport; onScroll: () => void } {
  const current = useRef<Viewport>({ top: 0, left: 0, width: 0, height: 0 });
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // The latest test, so the handlers made once always judge with the grid's present layout.
  const changesRef = useRef(changes);
  changesRef.current = changes;

  const measure = useCallback((redrawNow: boolean) => {
    const element = box.current;
    if (!element) return;
    const next: Viewport = {
      top: element.scrollTop,
      left: element.scrollLeft,
      width: element.clientWidth || window.innerWidth,
      height: element.clientHeight || window.innerHeight,
    };
    const before = current.current;
    current.current = next;
    if (!changesRef.current(before, next)) return;
    if (redrawNow) flushSync(redraw);
    else redraw();
  }, [box]);

  useLayoutEffect(() => {
    measure(false);
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure(true));
    observer.observe(element);
    return () => observer.disconnect();
  }, [box, measure]);

  const viewport = current.current.width === 0 ? { top: 0, left: 0, width: window.innerWidth, height: window.innerHeight } : current.current;
  const onScroll = useCallback(() => measure(true), [measure]);
  return { viewport, onScroll };
}
