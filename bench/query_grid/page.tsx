// The measured page: a query's result of 100,000 rows x 12 columns shown as a query tab shows
// it, and the first 10,000 of its rows in a plain table built by hand. Each first paint is
// timed from the moment the result is handed over to the first frame painted after its rows
// are in the document; the scroll is timed frame by frame while Page Down is pressed on the
// grid.
import { createRoot, type Root } from "react-dom/client";
import { QueryResultGrid } from "@/components/query/QueryResultGrid";
import type { QueryResult } from "@/lib/bridge";

const ROWS = 100_000;
const PLAIN_ROWS = 10_000;
const KINDS = ["integer", "text", "timestamp", "numeric", "boolean", "text"];
const columns = Array.from({ length: 12 }, (_, c) => ({ name: `col_${String(c + 1).padStart(2, "0")}`, type: KINDS[c % KINDS.length] }));

function cell(row: number, c: number): unknown {
  if (c === 0) return row;
  if ((row + c) % 19 === 0) return null;
  switch (c % KINDS.length) {
    case 0:
      return row * 7 + c;
    case 1:
      return `name ${row}-${c}`;
    case 2:
      return `2024-0${1 + (c % 9)}-1${row % 10} 10:2${c % 10}:30`;
    case 3:
      return row * 1.25 + c;
    case 4:
      return (row + c) % 3 === 0;
    default:
      return `a longer text value for row ${row} and column ${c}`;
  }
}

// The result as the backend answers a query: rows as lists in column order. Made before any
// clock starts.
const result: QueryResult = {
  columns,
  rows: Array.from({ length: ROWS }, (_, r) => columns.map((_, c) => cell(r + 1, c))),
  rowCount: ROWS,
  rowsAffected: 0,
  elapsedMs: 0,
  truncated: false,
};

declare global {
  interface Window {
    benchGridFirstPaint: (runs: number) => Promise<number[]>;
    benchPlainFirstPaint: (runs: number) => Promise<number[]>;
    benchGridScroll: (maxFrames?: number) => Promise<{ work: number[]; painted: number[]; frames: number[]; lastRow: string }>;
  }
}

const afterPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));

function whenRowShows(host: HTMLElement): Promise<void> {
  return new Promise((resolve) => {
    if (host.querySelector("tbody tr")) return resolve();
    const observer = new MutationObserver(() => {
      if (!host.querySelector("tbody tr")) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(host, { subtree: true, childList: true });
  });
}

function freshHost(): HTMLElement {
  const root = document.getElementById("root")!;
  root.replaceChildren();
  const host = document.createElement("div");
  host.style.height = "900px";
  host.style.overflow = "hidden";
  root.appendChild(host);
  return host;
}

let gridRoot: Root | null = null;

async function showGrid(): Promise<number> {
  gridRoot?.unmount();
  const host = freshHost();
  await afterPaint();
  const arrived = performance.now();
  gridRoot = createRoot(host);
  gridRoot.render(<QueryResultGrid result={result} />);
  await whenRowShows(host);
  return (await afterPaint()) - arrived;
}

window.benchGridFirstPaint = async (runs) => {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) times.push(await showGrid());
  return times;
};

window.benchPlainFirstPaint = async (runs) => {
  gridRoot?.unmount();
  gridRoot = null;
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const host = freshHost();
    host.style.overflow = "auto";
    await afterPaint();
    const arrived = performance.now();
    const table = document.createElement("table");
    const head = table.createTHead().insertRow();
    head.insertCell().textContent = "#";
    for (const column of result.columns) head.insertCell().textContent = column.name;
    const body = table.createTBody();
    for (let r = 0; r < PLAIN_ROWS; r++) {
      const tr = body.insertRow();
      tr.insertCell().textContent = String(r + 1);
      for (const value of result.rows[r]) tr.insertCell().textContent = value === null ? "NULL" : String(value);
    }
    host.appendChild(table);
    times.push((await afterPaint()) - arrived);
  }
  return times;
};

/**
 * Presses Page Down on the grid once a frame until its last row shows. Per frame: the time
 * the key's handling, style and layout took (`work`); the time from the key to the end of the
 * frame's own work on the main thread, paint and hand-over to the compositor included
 * (`painted`); and the time between frames (`frames`).
 */
window.benchGridScroll = async (maxFrames = Infinity) => {
  await showGrid();
  const grid = document.querySelector<HTMLElement>('[role="grid"]')!;
  grid.focus();
  grid.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", ctrlKey: true, bubbles: true }));
  const work: number[] = [];
  const painted: number[] = [];
  const frames: number[] = [];
  const lastRow = () => document.querySelector("tbody tr:last-child td")?.textContent ?? "";
  // A message sent from a frame's callback is read once the browser has finished that frame:
  // its style, layout and paint run in the same task as the callback.
  const channel = new MessageChannel();
  const frameDone = () =>
    new Promise<number>((resolve) => {
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    });
  let previous = await new Promise<number>((resolve) => requestAnimationFrame(resolve));
  while (lastRow() !== String(ROWS) && work.length < maxFrames) {
    const now = await new Promise<number>((resolve) => requestAnimationFrame(resolve));
    frames.push(now - previous);
    previous = now;
    const start = performance.now();
    grid.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown", bubbles: true }));
    void document.body.offsetHeight;
    work.push(performance.now() - start);
    painted.push((await frameDone()) - start);
  }
  return { work, painted, frames, lastRow: lastRow() };
};
