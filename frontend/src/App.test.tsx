import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import App from "./App";
import { installShell, lines, makeBindings, makeRuntime, removeShell } from "./test/fakeShell";

describe("App", () => {
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("shows the version and platform the backend reports and logs them", async () => {
    const { bindings, App: bound } = makeBindings(async () => ({
      name: "Veltrano",
      version: "2.0.0",
      platform: "linux",
    }));
    installShell({ bindings, runtime: makeRuntime() });

    render(<App />);

    expect(await screen.findByText("2.0.0")).toBeTruthy();
    expect(screen.getByText("linux")).toBeTruthy();
    expect(bound.GetAppInfo).toHaveBeenCalledTimes(1);
    expect(lines(vi.mocked(console.log))).toContain(
      '[Veltrano] app info: {"name":"Veltrano","version":"2.0.0","platform":"linux"}',
    );
  });

  it("falls back to version 0.1.0 on desktop when GetAppInfo rejects with the backend's text", async () => {
    const { bindings } = makeBindings(() => Promise.reject("app not started"));
    installShell({ bindings, runtime: makeRuntime() });

    render(<App />);

    expect(await screen.findByText("0.1.0")).toBeTruthy();
    expect(screen.getByText("desktop")).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith("Failed to get app info:", "app not started");
  });

  it("logs each open-settings event while mounted and unsubscribes on unmount", async () => {
    const { bindings } = makeBindings(async () => ({ name: "Veltrano", version: "2.0.0", platform: "linux" }));
    const runtime = makeRuntime();
    installShell({ bindings, runtime });

    const view = render(<App />);
    await screen.findByText("2.0.0");
    expect(runtime.listenerCount("open-settings")).toBe(1);

    runtime.emit("open-settings", null);
    runtime.emit("open-settings", null);
    const received = () =>
      lines(vi.mocked(console.log)).filter((line) => line === "[Veltrano] open-settings received");
    expect(received()).toHaveLength(2);

    view.unmount();
    expect(runtime.listenerCount("open-settings")).toBe(0);
    runtime.emit("open-settings", null);
    expect(received()).toHaveLength(2);
  });
});
