// The measured page: the chart view's drawing code on 1,000, 10,000 and 100,000 points of a
// line and a scatter chart, next to a canvas painted by hand with the same points (the least
// any drawing can cost). Each measurement runs from the moment the rows are handed over to
// the moment the chart is in the document with style and layout done (a forced layout).
import { drawChart, readTheme } from "@/lib/chart/draw";
import { tableOfRows, type ChartPlan } from "@/lib/chart/plan";
import type { Row } from "@/lib/cells";

const WIDTH = 1000;
const HEIGHT = 400;

function rowsOf(count: number): Row[] {
  const rows: Row[] = [];
  const start = Date.UTC(2020, 0, 1);
  for (let i = 0; i < count; i++) {
    // A wandering line, and a cloud for the scatter.
    rows.push({ at: new Date(start + i * 60_000).toISOString(), value: Math.sin(i / 500) * 1000 + ((i * 7919) % 200), other: (i * 104729) % 10_000 });
  }
  return rows;
}

const host = document.getElementById("root")!;
host.style.width = `${WIDTH}px`;

function timeChart(type: "line" | "scatter", count: number, runs: number): number[] {
  const table = tableOfRows(rowsOf(count), ["at", "value", "other"]);
  const plan: ChartPlan =
    type === "line"
      ? { type, x: "at", y: ["value"], series: null, aggregate: "none", title: "" }
      : { type, x: "other", y: ["value"], series: null, aggregate: "none", title: "" };
  const theme = readTheme(host);
  const times: number[] = [];
  for (let run = 0; run < runs; run++) {
    const started = performance.now();
    const chart = drawChart(table, plan, WIDTH, HEIGHT, theme);
    host.replaceChildren(chart.svg);
    host.getBoundingClientRect();
    times.push(performance.now() - started);
  }
  return times;
}

function timeCanvas(type: "line" | "scatter", count: number, runs: number): number[] {
  const rows = rowsOf(count);
  const times: number[] = [];
  for (let run = 0; run < runs; run++) {
    const started = performance.now();
    const canvas = document.createElement("canvas");
    canvas.width = WIDTH;
    canvas.height = HEIGHT;
    const context = canvas.getContext("2d")!;
    const xs = rows.map((row, i) => (type === "line" ? i : (row.other as number)));
    const ys = rows.map((row) => row.value as number);
    const [x0, x1] = [0, type === "line" ? count : 10_000];
    const sx = (x: number) => ((x - x0) / (x1 - x0)) * WIDTH;
    const sy = (y: number) => HEIGHT - ((y + 1200) / 2400) * HEIGHT;
    context.beginPath();
    for (let i = 0; i < count; i++) {
      if (type === "line") {
        if (i === 0) context.moveTo(sx(xs[i]), sy(ys[i]));
        else context.lineTo(sx(xs[i]), sy(ys[i]));
      } else {
        context.rect(sx(xs[i]) - 1.5, sy(ys[i]) - 1.5, 3, 3);
      }
    }
    if (type === "line") context.stroke();
    else context.fill();
    host.replaceChildren(canvas);
    host.getBoundingClientRect();
    times.push(performance.now() - started);
  }
  return times;
}

declare global {
  interface Window {
    benchChart: (type: "line" | "scatter", count: number, runs: number) => number[];
    benchCanvas: (type: "line" | "scatter", count: number, runs: number) => number[];
  }
}
window.benchCanvas = timeCanvas;
window.benchChart = timeChart;
