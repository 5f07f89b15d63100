import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen } from "@testing-library/react";
import type { BindingObject } from "./lib/runtime";
import { RUNTIME_READY_EVENT } from "./lib/runtime";
import { installShell, lines, makeFakeApp, makeRuntime, removeShell, savedConnection } from "./test/fakeShell";

const SAMPLE = savedConnection({ id: 1, name: "Sample Store (SQLite)", type: "sqlite", database: "/h/sample.db" });

// main.tsx boots when it is imported, so each test imports a fresh copy. Its window
// listeners would outlive the test and answer the next test's events; they are removed here.
let windowListeners: Array<[string, EventListenerOrEventListenerObject]> = [];

async function bootPage(): Promise<void> {
  await act(async () => {
    await import("./main");
  });
}

// Lets the fake backend's answers arrive and render.
async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function logLines(): string[] {
  return lines(vi.mocked(console.log));
}

function count(text: string): number {
  return logLines().filter((line) => line === text).length;
}

describe("boot", () => {
  beforeEach(() => {
    vi.resetModules();
    document.body.innerHTML = '<div id="root"></div>';
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const add = window.addEventListener.bind(window);
    windowListeners = [];
    vi.spyOn(window, "addEventListener").mockImplementation((type, listener, options) => {
      if (listener) windowListeners.push([type, listener]);
      add(type, listener, options);
    });
  });

  afterEach(() => {
    for (const [type, listener] of windowListeners) {
      window.removeEventListener(type, listener);
    }
    vi.clearAllTimers();
    vi.useRealTimers();
    removeShell();
    document.body.innerHTML = "";
  });

  it("starts at once, without a timer, when the runtime is already present", async () => {
    const { bindings, App } = makeFakeApp([SAMPLE]);
    installShell({ bindings, runtime: makeRuntime() });

    const timers = vi.spyOn(window, "setTimeout");
    await bootPage();

    // No wait for the runtime (the page's own components may still use timers).
    expect(timers.mock.calls.filter(([, delay]) => delay === 1000)).toEqual([]);
    expect(logLines()).toContain("[Veltrano] ✓ Bindings loaded successfully");
    await settle();
    expect(screen.getByText("Sample Store (SQLite)")).toBeTruthy();
    await advance(5000);
    expect(count("[Veltrano] Initializing...")).toBe(1);
    expect(App.ListConnections).toHaveBeenCalledTimes(1);
    expect(console.warn).not.toHaveBeenCalled();
    expect(console.error).not.toHaveBeenCalled();
  });

  it("starts on the ready event, and the timer's second start keeps the rendered state", async () => {
    const { bindings, App } = makeFakeApp([SAMPLE]);
    installShell({ bindings });

    await bootPage();
    expect(count("[Veltrano] Initializing...")).toBe(0);
    expect(screen.queryByText("Sample Store (SQLite)")).toBeNull();

    await act(async () => {
      window.veltranoRuntime = makeRuntime();
      window.dispatchEvent(new Event(RUNTIME_READY_EVENT));
    });
    expect(count("[Veltrano] Runtime ready event received")).toBe(1);
    expect(count("[Veltrano] Initializing...")).toBe(1);
    await settle();
    expect(screen.getByText("Sample Store (SQLite)")).toBeTruthy();

    await advance(1000);
    expect(count("[Veltrano] Initializing...")).toBe(2);
    expect(console.warn).not.toHaveBeenCalled();
    // Rendered again in place: the root was not remounted, so the list was not loaded again.
    expect(App.ListConnections).toHaveBeenCalledTimes(1);
    expect(screen.getAllByText("Sample Store (SQLite)")).toHaveLength(1);
  });

  it("warns and starts anyway after 1000 ms when the runtime never arrives", async () => {
    const { bindings } = makeFakeApp([SAMPLE]);
    installShell({ bindings });

    await bootPage();
    await advance(999);
    expect(count("[Veltrano] Initializing...")).toBe(0);

    await advance(1);
    expect(console.warn).toHaveBeenCalledWith("[Veltrano] Timeout waiting for runtime, trying anyway...");
    expect(count("[Veltrano] Initializing...")).toBe(1);
    expect(logLines()).toContain("[Veltrano] ✓ Bindings loaded successfully");
    await settle();
    expect(screen.getByText("Sample Store (SQLite)")).toBeTruthy();
  });

  const missing: Array<{ name: string; bindings: BindingObject | undefined; report: object }> = [
    {
      name: "no binding object",
      bindings: undefined,
      report: { bindingObject: false, appPackage: false, appObject: false, bindingNames: [] },
    },
    {
      name: "no application package entry",
      bindings: { main: {}, other: {} },
      report: { bindingObject: true, appPackage: false, appObject: false, bindingNames: ["main", "other"] },
    },
    {
      name: "no App in the package",
      bindings: { app: {} },
      report: { bindingObject: true, appPackage: true, appObject: false, bindingNames: ["app"] },
    },
  ];

  it.each(missing)("shows the initialisation error screen with $name", async ({ bindings, report }) => {
    installShell({ bindings, runtime: makeRuntime() });

    await bootPage();

    expect(screen.getByRole("heading").textContent).toBe("⚠️ Initialization Error");
    expect(document.querySelector("pre")?.textContent).toBe(JSON.stringify(report, null, 2));
    expect(screen.getByText(/bindings were not loaded/).textContent).toMatch(/console/);
    expect(logLines()).not.toContain("[Veltrano] ✓ Bindings loaded successfully");
    const [message, names] = vi.mocked(console.error).mock.calls[0];
    expect(message).toContain("veltranoBindings.app.App");
    expect(names).toEqual((report as { bindingNames: string[] }).bindingNames);
  });
});
