// The measured page: the query editor's result grid given a result of ROWS x 12, and a plain
// table built by hand from the first 10,000 of the same rows. First paint runs from the
// moment the result is handed over to the first frame after the first rows are in the
// document with style and layout done; scrolling is driven from outside (run.mjs presses
// keys) while this page records the time between frames.
import { createRoot } from "react-dom/client";
import type { QueryResult } from "@/lib/bridge";
import { QueryResultGrid } from "@/components/query/QueryResultGrid";

const COLUMNS = 12;
const PLAIN_ROWS = 10_000;

function cell(row: number, c: number): unknown {
  if (c === 0) return row;
  if ((row + c) % 17 === 0) return null;
  switch (c % 4) {
    case 0:
      return row * 3.5 + c;
    case 1:
      return `text value ${row}-${c}`;
    case 2:
      return `2024-0${1 + (c % 9)}-1${row % 10}T10:2${c % 10}:30Z`;
    default:
      return (row + c) % 2 === 0;
  }
}

function makeResult(rows: number): QueryResult {
  const columns = Array.from({ length: COLUMNS }, (_, c) => ({
    name: `col_${String(c + 1).padStart(2, "0")}`,
    type: ["integer", "text", "timestamp", "boolean"][c % 4],
  }));
  const data = Array.from({ length: rows }, (_, r) => Array.from({ length: COLUMNS }, (_, c) => cell(r + 1, c)));
  return { columns, rows: data, rowCount: rows, rowsAffected: 0, elapsedMs: 0, truncated: false };
}

declare global {
  interface Window {
    benchPrepare: (rows: number) => void;
    benchGridFirstPaint: () => Promise<number>;
    benchPlainFirstPaint: () => Promise<number>;
    benchFrames: () => { start: () => void; stop: () => number[] };
    benchScroller: () => HTMLElement;
    benchRun: { start: () => void; stop: () => number[] };
  }
}

let result: QueryResult;
window.benchPrepare = (rows) => {
  result = makeResult(rows);
};

const nextPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));

function whenRowsShown(): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (!document.querySelector("#root tbody tr")) return false;
      void document.body.offsetHeight;
      resolve();
      return true;
    };
    if (check()) return;
    const observer = new MutationObserver(() => {
      if (check()) observer.disconnect();
    });
    observer.observe(document.getElementById("root")!, { subtree: true, childList: true });
  });
}

let mounted: ReturnType<typeof createRoot> | null = null;

function freshRoot(): HTMLElement {
  mounted?.unmount();
  mounted = null;
  const root = document.getElementById("root")!;
  root.replaceChildren();
  root.style.height = "800px";
  root.style.overflow = "auto";
  root.tabIndex = 0;
  return root;
}

window.benchGridFirstPaint = async () => {
  const root = freshRoot();
  const start = performance.now();
  mounted = createRoot(root);
  mounted.render(<QueryResultGrid result={result} />);
  await whenRowsShown();
  return (await nextPaint()) - start;
};

/** The peer: a table of text cells of the first 10,000 rows, built with DOM calls. */
window.benchPlainFirstPaint = async () => {
  const root = freshRoot();
  const start = performance.now();
  const table = document.createElement("table");
  const head = table.createTHead().insertRow();
  for (const column of result.columns) head.insertCell().textContent = column.name;
  const body = table.createTBody();
  for (const cells of result.rows.slice(0, PLAIN_ROWS)) {
    const tr = body.insertRow();
    for (const value of cells) tr.insertCell().textContent = value === null ? "NULL" : String(value);
  }
  root.appendChild(table);
  await whenRowsShown();
  return (await nextPaint()) - start;
};

window.benchScroller = () => {
  // The grid's own scrolling element when it has one, else the page's box around it.
  const root = document.getElementById("root")!;
  const inner = [...root.querySelectorAll<HTMLElement>("*")].find((el) => el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== "visible");
  return inner ?? root;
};

window.benchFrames = () => {
  const gaps: number[] = [];
  let running = false;
  let last = 0;
  const tick = (now: number) => {
    if (!running) return;
    if (last) gaps.push(now - last);
    last = now;
    requestAnimationFrame(tick);
  };
  return {
    start: () => {
      running = true;
      requestAnimationFrame(tick);
    },
    stop: () => {
      running = false;
      return gaps;
    },
  };
};
