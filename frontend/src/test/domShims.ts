// What jsdom lacks and the page's libraries need: the resizable panes observe their sizes.
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

if (typeof globalThis.ResizeObserver === "undefined") {
  globalThis.ResizeObserver = NoResizeObserver as unknown as typeof ResizeObserver;
}
