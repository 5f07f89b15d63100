// The page's typed door to the backend: one wrapper per bound method of App, with the
// fallbacks on failure that the screens rely on.
import { boundApp, type AppInfo } from "./runtime";

const FALLBACK_APP_INFO: AppInfo = { name: "Veltrano", version: "0.1.0", platform: "desktop" };

/** The application's name, version and platform; never fails (falls back to fixed values). */
export async function getAppInfo(): Promise<AppInfo> {
  try {
    return await boundApp().GetAppInfo();
  } catch (error) {
    console.error("Failed to get app info:", error);
    return { ...FALLBACK_APP_INFO };
  }
}
