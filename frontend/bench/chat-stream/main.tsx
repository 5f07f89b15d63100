// The chat panel under a stand-in shell whose runtime the bench drives: one streamed answer
// of about 10 KB (table, list, code block), cut into a chosen number of chat:text_delta
// events, each delivered in a task of its own as the shell's event stream would.
import { useEffect, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import "./bench.css";
import { ChatPanel } from "@/components/chat/ChatPanel";
import { MarkdownWhole } from "@/components/chat/MarkdownText";

function answerText(): string {
  const table = [
    "| id | customer | city | total | status |",
    "| -: | :- | :- | -: | :- |",
    ...Array.from({ length: 60 }, (_, i) => `| ${i + 1} | Customer ${i + 1} | City ${(i * 7) % 13} | ${(i * 37.5).toFixed(2)} | ${i % 3 ? "shipped" : "pending"} |`),
  ].join("\n");
  const list = Array.from({ length: 35 }, (_, i) => `- Item ${i + 1}: **${i % 4 ? "steady" : "rising"}** sales in region ${i % 5}, see \`orders.region_${i % 5}\``).join("\n");
  const code = [
    "```sql",
    ...Array.from({ length: 30 }, (_, i) => `SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.id > ${i * 10};`),
    "```",
  ].join("\n");
  const paragraph = (n: number) =>
    `Paragraph ${n}: the orders table holds the shop's sales; *most* of them ship within two days, and the ` +
    `remaining ones wait for stock. Revenue grew steadily over the last quarter.`;
  return [
    "## Sales overview",
    paragraph(1),
    paragraph(2),
    table,
    paragraph(3),
    list,
    paragraph(4),
    code,
    paragraph(5),
    "> Note: figures are rounded.",
    paragraph(6),
  ].join("\n\n");
}

type Listener = (data: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let lastSessionId = "";
function emit(name: string, data: unknown) {
  for (const listener of [...(listeners.get(name) ?? [])]) listener(data);
}
window.veltranoRuntime = {
  on(name, callback) {
    const set = listeners.get(name) ?? new Set();
    set.add(callback);
    listeners.set(name, set);
    return () => set.delete(callback);
  },
  toggleMaximise() {},
};
const unused = async () => null;
window.veltranoBindings = {
  app: {
    App: new Proxy({} as never, {
      get: (_target, method) => {
        if (method === "StartChat") {
          return async (request: { sessionId: string }) => {
            lastSessionId = request.sessionId;
            return null;
          };
        }
        if (method === "GetApiKey") return async () => "";
        return unused;
      },
    }),
  },
};

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

let root: Root | null = null;

async function mount(): Promise<void> {
  root?.unmount();
  const element = document.getElementById("root")!;
  root = createRoot(element);
  lastSessionId = "";
  root.render(<ChatPanel connectionId={1} initialInput="Give me a sales overview" />);
  for (let i = 0; i < 100 && !document.querySelector('button[aria-label="Send"]'); i++) await nextTask();
  (document.querySelector('button[aria-label="Send"]') as HTMLButtonElement).click();
  for (let i = 0; i < 100 && !lastSessionId; i++) await nextTask();
  await nextTask();
}

/**
 * The peer: the same events drawn the plain way, the whole answer parsed again on every
 * piece. Shows what the block-wise rendering saves.
 */
function WholeTextAnswer() {
  const [text, setText] = useState("");
  useEffect(() => window.veltranoRuntime!.on("chat:text_delta", (data) => setText((t) => t + (data as { text: string }).text)), []);
  return <MarkdownWhole text={text} />;
}

async function mountPeer(): Promise<void> {
  root?.unmount();
  root = createRoot(document.getElementById("root")!);
  lastSessionId = "peer";
  root.render(<WholeTextAnswer />);
  await nextTask();
}

// The answer the latest feed streamed; `repeat` copies of the sample answer make a longer one.
let fedText = answerText();

async function feed(deltas: number, repeat = 1): Promise<void> {
  const text = Array.from({ length: repeat }, answerText).join("\n\n");
  fedText = text;
  const size = Math.ceil(text.length / deltas);
  for (let i = 0; i < deltas; i++) {
    emit("chat:text_delta", { sessionId: lastSessionId, text: text.slice(i * size, (i + 1) * size) });
    await nextTask();
  }
  emit("chat:done", { sessionId: lastSessionId });
  await nextTask();
}

/** Whether the streamed answer's final drawing equals the whole text drawn in one pass. */
function check(): { same: boolean; length: number } {
  const drawn = document.querySelector(".chat-markdown")?.outerHTML ?? "";
  const host = document.createElement("div");
  const reference = createRoot(host);
  flushSync(() => reference.render(<MarkdownWhole text={fedText} />));
  const whole = host.innerHTML;
  reference.unmount();
  return { same: drawn !== "" && drawn === whole, length: fedText.length };
}

/** For looking at the panel by hand: emits one event to the mounted chat. */
function emitToChat(name: string, payload: object) {
  emit(name, { sessionId: lastSessionId, ...payload });
}

Object.assign(window, { chatStreamBench: { mount, mountPeer, feed, check, emit: emitToChat, answerText } });
