// The page's entry: waits for the shell's runtime, checks the bindings, then renders App.
import { createRoot } from "react-dom/client";
import App from "./App";
import { getBindings, getRuntime, RUNTIME_READY_EVENT } from "./lib/runtime";
import "./styles/globals.css";

// The runtime is normally injected before this script runs; the timer covers a shell that
// never announces it, so the page still reaches either App or the error screen.
const RUNTIME_WAIT_MS = 1000;

interface BindingReport {
  bindingObject: boolean;
  appPackage: boolean;
  appObject: boolean;
  bindingNames: string[];
}

function InitializationError({ report }: { report: BindingReport }) {
  return (
    // Inline styles: this screen must read well even if the style sheet failed too, and the
    // style sheet's reset would otherwise flatten the heading.
    <div style={{ padding: "2rem", fontFamily: "system-ui, sans-serif" }}>
      <h1 style={{ fontSize: "1.5rem", fontWeight: 600, margin: "0 0 1rem" }}>⚠️ Initialization Error</h1>
      <p style={{ margin: "0 0 1rem" }}>
        The window shell's bindings were not loaded, so the application cannot start. Check
        the console for details.
      </p>
      <pre style={{ background: "#f0f0f0", color: "#1a1a1a", padding: "1rem", overflow: "auto" }}>
        {JSON.stringify(report, null, 2)}
      </pre>
    </div>
  );
}

const root = createRoot(document.getElementById("root")!);

// May run twice (ready event and timer); rendering the same tree again updates it in place.
function start(): void {
  const bindings = getBindings();
  const runtime = getRuntime();
  console.log("[Veltrano] Initializing...");
  console.log("[Veltrano] Binding object present:", Boolean(bindings));
  console.log("[Veltrano] Runtime object present:", Boolean(runtime));

  const report: BindingReport = {
    bindingObject: Boolean(bindings),
    appPackage: Boolean(bindings?.app),
    appObject: Boolean(bindings?.app?.App),
    bindingNames: bindings ? Object.keys(bindings) : [],
  };
  if (!report.appObject) {
    console.error(
      "[Veltrano] Bound application object veltranoBindings.app.App is missing; names in the binding object:",
      report.bindingNames,
    );
    root.render(<InitializationError report={report} />);
    return;
  }

  console.log("[Veltrano] ✓ Bindings loaded successfully");
  root.render(<App />);
}

if (getRuntime()) {
  start();
} else {
  window.addEventListener(RUNTIME_READY_EVENT, () => {
    console.log("[Veltrano] Runtime ready event received");
    start();
  });
  window.setTimeout(() => {
    if (!getRuntime()) {
      console.warn("[Veltrano] Timeout waiting for runtime, trying anyway...");
    }
    start();
  }, RUNTIME_WAIT_MS);
}
