// The user's "Let the agent draw charts", kept in local storage like the other page settings.
// Off unless turned on: the agent is then asked exactly as without the feature.

export const AGENT_CHARTS_STORAGE_KEY = "veltrano-agent-charts";

export function readAgentCharts(): boolean {
  try {
    return window.localStorage.getItem(AGENT_CHARTS_STORAGE_KEY) === "on";
  } catch {
    return false;
  }
}

export function storeAgentCharts(on: boolean): void {
  try {
    if (on) window.localStorage.setItem(AGENT_CHARTS_STORAGE_KEY, "on");
    else window.localStorage.removeItem(AGENT_CHARTS_STORAGE_KEY);
  } catch {
    // Storage refused (private mode, quota): the setting holds for nothing beyond this run.
  }
}
