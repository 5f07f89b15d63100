// The rows a chart of the agent's draws: those of the run_query call it names, as the page
// received them (every row of the result, not the shortened copy the model was shown).
import type { QueryRows } from "@/lib/chart/plan";
import { isToolPart, toolNameOf, type ChatMessageData } from "./messages";
import { recognizeResult } from "./toolResults";

/** The result of the chat's run_query call with this id; null when there is none with rows. */
export function queryRowsOf(messages: readonly ChatMessageData[], toolCallId: string): QueryRows | null {
  for (let m = messages.length - 1; m >= 0; m--) {
    const parts = messages[m].parts;
    for (let p = parts.length - 1; p >= 0; p--) {
      const part = parts[p];
      if (!isToolPart(part) || part.toolCallId !== toolCallId || toolNameOf(part) !== "run_query") continue;
      if (part.state !== "output-available") return null;
      const result = recognizeResult(part.output);
      if (result?.kind !== "query") return null;
      return { rows: result.rows, ...(result.columnOrder ? { columnOrder: result.columnOrder } : {}) };
    }
  }
  return null;
}
