import { useCallback, useLayoutEffect, useRef, useState, type DependencyList } from "react";

/** How near the bottom (in pixels) still counts as reading the latest. */
const AT_BOTTOM_SLACK = 32;

/**
 * Keeps a scrolling view at its bottom while the reader is there: whenever `changes` change,
 * the view follows the new content, unless the reader has scrolled up to read something
 * earlier; then it stays put until the reader comes back down or jumps to the latest.
 */
export function useFollowStream<T extends HTMLElement>(changes: DependencyList) {
  const scroller = useRef<T>(null);
  // Read by the layout effect and written by scroll events; the state copy draws the button.
  const following = useRef(true);
  const [atBottom, setAtBottom] = useState(true);

  const onScroll = useCallback(() => {
    const view = scroller.current;
    if (!view) return;
    const at = view.scrollHeight - view.scrollTop - view.clientHeight <= AT_BOTTOM_SLACK;
    following.current = at;
    setAtBottom(at);
  }, []);

  // A wheel turned upwards is the reader leaving the bottom, even before the view has moved:
  // content arriving in between must not pull it back down.
  const onWheel = useCallback((event: { deltaY: number }) => {
    if (event.deltaY < 0 && (scroller.current?.scrollTop ?? 0) > 0) following.current = false;
  }, []);

  // Before the browser paints: the new content never flashes at the old position. An instant
  // jump, because a smooth one reports positions short of the bottom while it moves.
  useLayoutEffect(() => {
    const view = scroller.current;
    if (following.current && view) view.scrollTop = view.scrollHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, changes);

  const jumpToLatest = useCallback(() => {
    following.current = true;
    setAtBottom(true);
    const view = scroller.current;
    if (view) view.scrollTop = view.scrollHeight;
  }, []);

  return { scroller, onScroll, onWheel, atBottom, jumpToLatest };
}
