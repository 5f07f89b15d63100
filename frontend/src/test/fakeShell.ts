// A stand-in for the shell's injected runtime script in page tests: the same globals, with
// an App whose answers each test chooses and a runtime that can emit events.
import { vi } from "vitest";
import type { AppInfo, BindingObject, ShellRuntime } from "../lib/runtime";

export interface FakeRuntime extends ShellRuntime {
  emit(eventName: string, data: unknown): void;
  listenerCount(eventName: string): number;
}

export function makeRuntime(): FakeRuntime {
  const listeners = new Map<string, Set<(data: unknown) => void>>();
  return {
    on(eventName, callback) {
      // Wrap so that the same callback subscribed twice counts as two subscriptions.
      const entry = (data: unknown) => callback(data);
      const set = listeners.get(eventName) ?? new Set();
      set.add(entry);
      listeners.set(eventName, set);
      return () => {
        set.delete(entry);
      };
    },
    toggleMaximise: vi.fn(),
    emit(eventName, data) {
      for (const callback of [...(listeners.get(eventName) ?? [])]) {
        callback(data);
      }
    },
    listenerCount(eventName) {
      return listeners.get(eventName)?.size ?? 0;
    },
  };
}

export function makeBindings(getAppInfo: () => Promise<AppInfo>) {
  const App = { GetAppInfo: vi.fn(getAppInfo) };
  const bindings: BindingObject = { app: { App } };
  return { bindings, App };
}

export function installShell(parts: { bindings?: BindingObject; runtime?: ShellRuntime }): void {
  window.veltranoBindings = parts.bindings;
  window.veltranoRuntime = parts.runtime;
}

export function removeShell(): void {
  delete window.veltranoBindings;
  delete window.veltranoRuntime;
}

/** The texts of every call of a console spy, each call's arguments joined by spaces. */
export function lines(spy: { mock: { calls: unknown[][] } }): string[] {
  return spy.mock.calls.map((args) => args.map(String).join(" "));
}
