// Typed access to the globals that the shell's injected runtime script installs in the page,
// in the desktop window and in the web mode alike. Everything else in the page reaches the
// backend through these few functions, so a change of global names stays in this file.

/** The application information returned by `GetAppInfo`. */
export type AppInfo = Record<string, string>;

/**
 * The bound `App` object. Each method takes positional arguments and returns a promise; a
 * rejection carries the backend's error text as a plain string, not an Error object. Methods
 * are declared here as the page starts to call them.
 */
export interface BoundApp {
  GetAppInfo(): Promise<AppInfo>;
}

/** The binding object: application package entries, each holding its bound objects. */
export interface BindingObject {
  readonly app?: { readonly App?: BoundApp };
  readonly [packageName: string]: unknown;
}

/** The runtime object; its presence means the shell's runtime is ready. */
export interface ShellRuntime {
  /** Registers `callback` for every emission of `eventName`; returns a function removing it. */
  on(eventName: string, callback: (data: unknown) => void): () => void;
  toggleMaximise(): void;
}

declare global {
  interface Window {
    veltranoBindings?: BindingObject;
    veltranoRuntime?: ShellRuntime;
  }
}

/** Window event dispatched once the runtime object has been installed. */
export const RUNTIME_READY_EVENT = "veltrano:runtime-ready";

export function getBindings(): BindingObject | undefined {
  return window.veltranoBindings;
}

export function getRuntime(): ShellRuntime | undefined {
  return window.veltranoRuntime;
}

/** The bound `App` object, or undefined when the bindings are incomplete. */
export function getBoundApp(): BoundApp | undefined {
  return window.veltranoBindings?.app?.App;
}

/**
 * The bound `App` object. Boot renders the application only once it has checked that the
 * bindings are complete, so a missing object here is a programming error.
 */
export function boundApp(): BoundApp {
  const app = getBoundApp();
  if (!app) {
    throw new Error("bound application object veltranoBindings.app.App is missing");
  }
  return app;
}

/**
 * Subscribes to a backend event. Without a runtime object there is nothing to subscribe to,
 * and the returned function does nothing.
 */
export function onEvent(eventName: string, callback: (data: unknown) => void): () => void {
  const runtime = getRuntime();
  if (!runtime) {
    return () => {};
  }
  return runtime.on(eventName, callback);
}
