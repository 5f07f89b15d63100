import { useEffect, useState } from "react";
import { getAppInfo } from "./lib/bridge";
import { onEvent, type AppInfo } from "./lib/runtime";

/** The root component: for now a card naming the program with its version and platform. */
export default function App() {
  const [info, setInfo] = useState<AppInfo | null>(null);

  useEffect(() => {
    let active = true;
    void getAppInfo().then((appInfo) => {
      console.log(`[Veltrano] app info: ${JSON.stringify(appInfo)}`);
      if (active) {
        setInfo(appInfo);
      }
    });
    return () => {
      active = false;
    };
  }, []);

  // The menu's Settings item; the settings dialog that will answer it does not exist yet.
  useEffect(
    () =>
      onEvent("open-settings", () => {
        console.log("[Veltrano] open-settings received");
      }),
    [],
  );

  return (
    <main className="flex min-h-screen items-center justify-center bg-background p-6 text-foreground">
      <section className="animate-fade-up w-full max-w-sm rounded-lg border border-border bg-card p-8 text-center text-card-foreground shadow-sm">
        <h1 className="text-2xl font-semibold tracking-tight">Veltrano</h1>
        <dl className="mt-6 grid grid-cols-2 gap-x-4 gap-y-2 text-sm">
          <dt className="text-right text-muted-foreground">Version</dt>
          <dd className="text-left font-mono" data-testid="app-version">
            {info?.version ?? "…"}
          </dd>
          <dt className="text-right text-muted-foreground">Platform</dt>
          <dd className="text-left font-mono" data-testid="app-platform">
            {info?.platform ?? "…"}
          </dd>
        </dl>
      </section>
    </main>
  );
}
