// The measured page: the real TableViewer on a stand-in bridge whose answers are ready at
// once, the grid alone handed the same rows, and a plain table built by hand from them. Each measurement runs from the
// moment a page's rows are handed over to the moment the new rows are in the document with
// style and layout done (a forced layout), so the time is the page's own work, not the wait
// for the next frame.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { TableViewer } from "@/components/table/TableViewer";
import { DataGrid, VIEWER_GRID } from "@/components/table/DataGrid";
import { ViewerColumnTitle } from "@/components/table/ColumnTitles";
import { binaryEncoding, inferColumnTypes, type Row } from "@/lib/cells";
import type { BindingObject } from "@/lib/runtime";

const COLUMNS = 20;
const TOTAL_ROWS = 100 * 50;
const PAGE_SIZE = 100;

const columnMeta = Array.from({ length: COLUMNS }, (_, c) => ({
  name: `col_${String(c + 1).padStart(2, "0")}`,
  type: ["integer", "varchar(80)", "timestamp", "uuid", "boolean"][c % 5],
  nullable: true,
  defaultValue: null,
  isPrimaryKey: c === 0,
}));

function cell(row: number, c: number): unknown {
  if (c === 0) return row;
  if ((row + c) % 17 === 0) return null;
  switch (c % 5) {
    case 0:
      return row * 3.5 + c;
    case 1:
      return `text value ${row}-${c} `.repeat(1 + ((row + c) % 4));
    case 2:
      return `2024-0${1 + (c % 9)}-1${row % 10}T10:2${c % 10}:30Z`;
    case 3:
      return `${(row * 7919 + c).toString(16).padStart(8, "0")}-1234-4abc-8def-0123456789ab`;
    default:
      return (row + c) % 2 === 0;
  }
}

function rowsOf(page: number) {
  const rows = [];
  for (let r = 0; r < PAGE_SIZE; r++) {
    const id = (page - 1) * PAGE_SIZE + r + 1;
    const row: Record<string, unknown> = {};
    columnMeta.forEach((column, c) => (row[column.name] = cell(id, c)));
    rows.push(row);
  }
  return rows;
}

// Rows are made before the clock starts; the time taken is that of showing them.
const pages = new Map<number, Array<Record<string, unknown>>>();
for (let p = 1; p <= 12; p++) pages.set(p, rowsOf(p));

declare global {
  interface Window {
    benchArrived: number;
    benchViewer: (runs: number) => Promise<number[]>;
    benchGrid: (runs: number) => Promise<number[]>;
    benchPlain: (runs: number) => Promise<number[]>;
  }
}

const app = {
  GetTableSchema: async () => columnMeta,
  GetTableData: async (_s: string, _t: string, page: number, pageSize: number) => {
    const rows = pages.get(page) ?? rowsOf(page);
    window.benchArrived = performance.now();
    return { rows, rowCount: rows.length, totalRows: TOTAL_ROWS, page, pageSize };
  },
};
window.veltranoBindings = { app: { App: app } } as unknown as BindingObject;

const firstRowNumber = () => document.querySelector("tbody tr td")?.textContent ?? "";

/** Resolves (with the time) once the first row of the shown grid reads `text`. */
function whenFirstRowReads(text: string): Promise<number> {
  return new Promise((resolve) => {
    const check = () => {
      if (firstRowNumber() !== text) return false;
      void document.body.offsetHeight; // style and layout of the new rows
      resolve(performance.now());
      return true;
    };
    if (check()) return;
    const observer = new MutationObserver(() => {
      if (check()) observer.disconnect();
    });
    observer.observe(document.getElementById("root")!, { subtree: true, childList: true, characterData: true });
  });
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

window.benchViewer = async (runs) => {
  const root = document.getElementById("root")!;
  root.style.height = "800px";
  createRoot(root).render(<TableViewer sessionId="bench" tableName="bench" />);
  await whenFirstRowReads("1");
  (document.querySelector('[aria-label="Page size"] button:nth-child(3)') as HTMLButtonElement).click();
  await whenFirstRowReads("1");
  await frame();
  const times: number[] = [];
  let page = 1;
  for (let i = 0; i < runs; i++) {
    const forward = page < 10;
    page += forward ? 1 : -9;
    const button = document.querySelector(`[aria-label="${forward ? "Next page" : "First page"}"]`) as HTMLButtonElement;
    button.click();
    const shown = await whenFirstRowReads(String((page - 1) * PAGE_SIZE + 1));
    times.push(shown - window.benchArrived);
    await frame();
  }
  return times;
};

/** The grid alone, as the viewer uses it, handed each page's rows. */
let showRows: (page: number, rows: Row[]) => void = () => {};
function GridPage() {
  const [shown, setShown] = useState<{ page: number; rows: Row[] }>({ page: 1, rows: pages.get(1)! });
  showRows = (page, rows) => setShown({ page, rows });
  const names = columnMeta.map((column) => column.name);
  const declared = Object.fromEntries(columnMeta.map((column) => [column.name, column.type]));
  const types = inferColumnTypes(names, shown.rows, declared);
  const columns = columnMeta.map((meta) => ({ name: meta.name, type: types[meta.name], encoding: binaryEncoding(meta.type), meta }));
  return (
    <DataGrid
      style={VIEWER_GRID}
      columns={columns}
      rows={shown.rows}
      startRow={(shown.page - 1) * PAGE_SIZE}
      sort={null}
      selectedRow={null}
      renderHeader={(column, sortDir) => <ViewerColumnTitle column={column.meta} type={column.type} sortDir={sortDir} />}
      onSort={() => {}}
      onSelectRow={() => {}}
      onExpand={() => {}}
    />
  );
}

window.benchGrid = async (runs) => {
  const root = document.getElementById("root")!;
  root.replaceChildren();
  root.style.height = "800px";
  const host = document.createElement("div");
  host.style.height = "100%";
  root.appendChild(host);
  createRoot(host).render(<GridPage />);
  await whenFirstRowReads("1");
  await frame();
  const times: number[] = [];
  let page = 1;
  for (let i = 0; i < runs; i++) {
    page = page < 10 ? page + 1 : 1;
    const rows = pages.get(page) ?? rowsOf(page);
    const shown = whenFirstRowReads(String((page - 1) * PAGE_SIZE + 1));
    window.benchArrived = performance.now();
    showRows(page, rows);
    times.push((await shown) - window.benchArrived);
    await frame();
  }
  return times;
};

/** The peer: a table of text cells, built with DOM calls and swapped in whole. */
window.benchPlain = async (runs) => {
  const root = document.getElementById("root")!;
  root.replaceChildren();
  root.style.height = "800px";
  root.style.overflow = "auto";
  const table = document.createElement("table");
  const head = table.createTHead().insertRow();
  head.insertCell().textContent = "#";
  for (const column of columnMeta) head.insertCell().textContent = column.name;
  root.appendChild(table);
  const show = (page: number, rows: Array<Record<string, unknown>>) => {
    const body = document.createElement("tbody");
    rows.forEach((row, r) => {
      const tr = body.insertRow();
      tr.insertCell().textContent = String((page - 1) * PAGE_SIZE + r + 1);
      for (const column of columnMeta) {
        const value = row[column.name];
        tr.insertCell().textContent = value === null || value === undefined ? "NULL" : String(value);
      }
    });
    table.tBodies[0]?.remove();
    table.appendChild(body);
  };
  const times: number[] = [];
  let page = 1;
  for (let i = 0; i < runs; i++) {
    page = page < 10 ? page + 1 : 1;
    const data = await app.GetTableData("bench", "bench", page, PAGE_SIZE);
    const shown = whenFirstRowReads(String((page - 1) * PAGE_SIZE + 1));
    show(page, data.rows);
    times.push((await shown) - window.benchArrived);
    await frame();
  }
  return times;
};
