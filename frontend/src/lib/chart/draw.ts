// Draws a chart as one SVG element with Observable Plot (pie and donut with d3's arcs, which
// Plot has none of). This module and the libraries it pulls in are loaded only when the first
// chart is drawn. Nothing here evaluates text as code or loads anything from elsewhere: the
// page's Content-Security-Policy allows neither. Every name and title goes into the SVG as
// text content, never as markup.
import * as Plot from "@observablehq/plot";
import { arc as d3arc, pie as d3pie } from "d3-shape";
import { groupDigits } from "@/lib/cells";
import { chartPoints, histogramValues, thinLine, type ChartPoint, type ChartPoints, type XValue } from "./data";
import type { ChartPlan, ChartTable } from "./plan";

/** Colours and type of the page's current theme, resolved to values a saved file can hold. */
export interface ChartTheme {
  background: string;
  ink: string;
  inkSoft: string;
  grid: string;
  palette: string[];
  font: string;
}

export interface DrawnChart {
  svg: SVGSVGElement;
  /** Said under the chart when it shows less than all points, or fewer rows than it has. */
  note: string | null;
}

/** Above this many dots a scatter chart paints them on a canvas, kept in the SVG as one image. */
export const CANVAS_DOTS = 4_000;
/** Bars beyond this many are left out, with a note. */
export const MAX_BARS = 1_000;
/** Slices beyond the largest this many are gathered as "Other". */
export const MAX_SLICES = 11;

const SVG_NS = "http://www.w3.org/2000/svg";
const TITLE_HEIGHT = 22;
const LEGEND_HEIGHT = 20;

/** The theme's colours as the element sees them (its class decides light or dark). */
export function readTheme(element: Element): ChartTheme {
  const style = getComputedStyle(element);
  const color = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    background: color("--surface", "#fff"),
    ink: color("--ink", "#111118"),
    inkSoft: color("--ink-soft", "#6b6b7a"),
    grid: color("--line", "#e4e4ec"),
    palette: Array.from({ length: 8 }, (_, index) => color(`--chart-${index + 1}`, "#5b5bd6")),
    font: style.fontFamily || "sans-serif",
  };
}

/**
 * The theme as the SVG names it: the page's own colour variables, so a chart on screen
 * follows a switch between light and dark at once. A saved file has them resolved.
 */
function variableTheme(font: string): ChartTheme {
  return {
    background: "var(--surface)",
    ink: "var(--ink)",
    inkSoft: "var(--ink-soft)",
    grid: "var(--line)",
    palette: Array.from({ length: 8 }, (_, index) => `var(--chart-${index + 1})`),
    font,
  };
}

/** Text with every var(--name) replaced by the value the element gives it. */
export function resolveVariables(text: string, element: Element): string {
  const style = getComputedStyle(element);
  return text.replace(/var\((--[\w-]+)\)/g, (whole, name: string) => style.getPropertyValue(name).trim() || whole);
}

function svgElement<K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string | number>): SVGElementTagNameMap[K] {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

/** The axis label of the measure: the y column's name, or what the aggregate made of it. */
function measureLabel(plan: ChartPlan, table: ChartTable): string {
  const names = plan.y.map((key) => table.columns.find((column) => column.key === key)?.name ?? key);
  if (plan.type === "histogram") return "Count";
  if (plan.aggregate === "count") return names.length === 1 ? `Count of ${names[0]}` : "Count";
  const label = names.length === 1 ? names[0] : "";
  if (plan.aggregate === "none" || label === "") return label;
  const word = { sum: "Sum", average: "Average", min: "Min", max: "Max" }[plan.aggregate];
  return `${word} of ${label}`;
}

function columnName(table: ChartTable, key: string | null): string {
  if (key === null) return "";
  return table.columns.find((column) => column.key === key)?.name ?? key;
}

/** Exact values in tooltips: numbers with every digit, grouped in thousands. */
function exactNumber(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const [whole, fraction] = String(value).split(".");
  if (/e/i.test(whole)) return String(value);
  return fraction === undefined ? groupDigits(Number(whole)) : `${groupDigits(Number(whole))}.${fraction}`;
}

function exactX(value: XValue): string {
  if (value instanceof Date) return value.toISOString().replace("T00:00:00.000Z", "").replace(".000Z", "Z");
  return typeof value === "number" ? exactNumber(value) : value;
}

/** The distinct x values in the order of the points. */
function xDomain(points: readonly ChartPoint[]): XValue[] {
  const seen = new Set<string | number>();
  const out: XValue[] = [];
  for (const point of points) {
    const key = point.x instanceof Date ? point.x.getTime() : point.x;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(point.x);
  }
  return out;
}

/** At most about 24 labels along a band axis, evenly spaced. */
function bandTicks(domain: readonly XValue[]): XValue[] {
  const step = Math.max(1, Math.ceil(domain.length / 24));
  return domain.filter((_, index) => index % step === 0);
}

function appendHeader(svg: SVGSVGElement, title: string, series: readonly string[], colors: readonly string[], theme: ChartTheme, width: number) {
  let y = 0;
  if (title) {
    const text = svgElement("text", {
      x: 8,
      y: 16,
      fill: theme.ink,
      "font-size": 13,
      "font-weight": 600,
      "text-anchor": "start",
      "data-role": "chart-title",
    });
    text.textContent = title;
    svg.append(text);
    y += TITLE_HEIGHT;
  }
  if (series.length > 1) {
    const legend = svgElement("g", { "aria-label": "legend", transform: `translate(8,${y + 4})` });
    let x = 0;
    series.forEach((name, index) => {
      if (x > width - 40) return;
      const swatch = svgElement("rect", { x, y: 2, width: 10, height: 10, rx: 2, fill: colors[index % colors.length] });
      const label = svgElement("text", { x: x + 14, y: 11, fill: theme.inkSoft, "font-size": 11, "text-anchor": "start" });
      label.textContent = name;
      legend.append(swatch, label);
      x += 14 + Math.min(160, name.length * 6.5) + 14;
    });
    svg.append(legend);
  }
}

function headerHeight(title: string, series: readonly string[]): number {
  return (title ? TITLE_HEIGHT : 0) + (series.length > 1 ? LEGEND_HEIGHT : 0);
}

function withSeparators(count: number, noun: string): string {
  return `${groupDigits(count)} ${noun}${count === 1 ? "" : "s"}`;
}

/**
 * Draws the chart at the given size. `resolved` is the theme as it is now: the colours of
 * dots painted on a canvas, which cannot follow the page's variables.
 */
export function drawChart(table: ChartTable, plan: ChartPlan, width: number, height: number, resolved: ChartTheme): DrawnChart {
  const theme = variableTheme(resolved.font);
  if (plan.type === "pie" || plan.type === "donut") return drawPie(table, plan, width, height, theme);
  const data: ChartPoints = plan.type === "histogram" ? histogramValues(table, plan) : chartPoints(table, plan);
  const notes: string[] = [];
  let points = data.points;
  const xColumn = table.columns.find((column) => column.key === plan.x);
  const xLabel = columnName(table, plan.x);
  const yLabel = measureLabel(plan, table);
  const colors = theme.palette;
  const seriesDomain = data.series.length > 0 ? data.series : [""];
  // Plot draws below the header (title and legend), which goes above it in a frame of its own.
  const header = headerHeight(plan.title, data.series);
  const tipFormat = { x: exactX, y: exactNumber, stroke: true, fill: true };
  const color = { domain: seriesDomain, range: colors };
  // One unnamed series takes the first colour and says nothing of itself in tooltips.
  const paint = data.series.length > 1 || (data.series[0] ?? "") !== "" ? "series" : colors[0];
  const base = {
    width,
    height: height - header,
    marginTop: 20,
    marginLeft: 56,
    marginBottom: 38,
    // A style text, not an object: only text can set the custom property the tooltip fills with.
    style: `background:${theme.background};color:${theme.ink};font-family:${theme.font};font-size:11px;--plot-background:${theme.background}`,
    color,
  };
  const band = plan.type === "bar" || plan.type === "horizontal-bar";
  let domain: XValue[] = [];
  if (band) {
    domain = xDomain(points);
    if (domain.length > MAX_BARS) {
      const kept = new Set(domain.slice(0, MAX_BARS).map((x) => (x instanceof Date ? x.getTime() : x)));
      points = points.filter((point) => kept.has(point.x instanceof Date ? point.x.getTime() : point.x));
      notes.push(`Showing the first ${groupDigits(MAX_BARS)} of ${withSeparators(domain.length, "bar")}`);
      domain = domain.slice(0, MAX_BARS);
    }
  }
  const grouped = band && data.series.length > 1;
  const ordinalX = xColumn?.kind === "text";
  const bandFormat = (value: XValue) => (value instanceof Date ? exactX(value) : typeof value === "number" ? exactNumber(value) : value);

  let marks: Plot.Markish[] = [];
  let options: Plot.PlotOptions;
  switch (plan.type) {
    case "bar": {
      const longest = Math.max(0, ...domain.map((value) => bandFormat(value).length));
      const rotate = domain.length > 8 && longest > 6;
      marks = [
        Plot.ruleY([0], { stroke: theme.grid }),
        Plot.barY(points, {
          x: grouped ? "series" : "x",
          fx: grouped ? "x" : undefined,
          y: "y",
          fill: paint,
          tip: { format: tipFormat },
        } as Plot.BarYOptions),
      ];
      options = {
        ...base,
        marginBottom: rotate ? Math.min(120, 16 + longest * 5.5) : 38,
        x: grouped ? { axis: null, domain: seriesDomain } : { domain, label: xLabel, ticks: bandTicks(domain), tickFormat: bandFormat, tickRotate: rotate ? -40 : 0 },
        fx: grouped ? { domain, label: xLabel, ticks: bandTicks(domain), tickFormat: bandFormat, padding: 0.15 } : undefined,
        y: { grid: true, label: yLabel, nice: true },
        marks,
      };
      break;
    }
    case "horizontal-bar": {
      const longest = Math.max(0, ...domain.map((value) => bandFormat(value).length));
      marks = [
        Plot.ruleX([0], { stroke: theme.grid }),
        Plot.barX(points, {
          y: grouped ? "series" : "x",
          fy: grouped ? "x" : undefined,
          x: "y",
          fill: paint,
          tip: { format: { ...tipFormat, x: exactNumber, y: exactX } },
        } as Plot.BarXOptions),
      ];
      options = {
        ...base,
        marginLeft: Math.min(200, 20 + longest * 6.2),
        y: grouped ? { axis: null, domain: seriesDomain } : { domain, label: xLabel, ticks: bandTicks(domain), tickFormat: bandFormat },
        fy: grouped ? { domain, label: xLabel, ticks: bandTicks(domain), tickFormat: bandFormat } : undefined,
        x: { grid: true, label: yLabel, nice: true },
        marks,
      };
      break;
    }
    case "line":
    case "area": {
      // A line has no use for more points than the width has pixels.
      const buckets = Math.max(50, Math.floor(width / 2));
      const thinned = thinLine(points, buckets);
      if (thinned.length < points.length) {
        notes.push(`Showing ${groupDigits(thinned.length)} of ${withSeparators(points.length, "point")}, thinned to fit the width`);
      }
      const few = thinned.length <= 60;
      marks = [
        ...(plan.type === "area" ? [Plot.areaY(thinned, { x: "x", y1: 0, y2: "y", fill: paint, fillOpacity: 0.18, z: "series" })] : []),
        Plot.lineY(thinned, { x: "x", y: "y", stroke: paint, z: "series", strokeWidth: 1.8 }),
        ...(few ? [Plot.dot(thinned, { x: "x", y: "y", fill: paint, r: 2.5 })] : []),
        Plot.tip(thinned, Plot.pointerX({ x: "x", y: "y", stroke: paint, format: tipFormat })),
      ];
      options = {
        ...base,
        x: ordinalX ? { type: "point", domain: xDomain(thinned), label: xLabel, ticks: bandTicks(xDomain(thinned)) } : { label: xLabel },
        y: { grid: true, label: yLabel, nice: true, zero: plan.type === "area" },
        marks,
      };
      break;
    }
    case "scatter": {
      const onCanvas = points.length > CANVAS_DOTS;
      marks = onCanvas
        ? [Plot.tip(points, Plot.pointer({ x: "x", y: "y", stroke: paint, format: tipFormat }))]
        : [Plot.dot(points, { x: "x", y: "y", fill: paint, r: 3, fillOpacity: 0.8, tip: { format: tipFormat } })];
      options = {
        ...base,
        x: ordinalX ? { type: "point", label: xLabel } : { label: xLabel, nice: true },
        y: { grid: true, label: yLabel, nice: true },
        // With the dots on a canvas, the scales still need the points' extent.
        ...(onCanvas ? { x: { label: xLabel, nice: true, domain: extent(points, "x") }, y: { grid: true, label: yLabel, nice: true, domain: extent(points, "y") } } : {}),
        marks,
      };
      break;
    }
    default: {
      marks = [
        Plot.rectY(points, Plot.binX<Plot.RectYOptions>({ y: "count" }, { x: "x", fill: paint, tip: true, insetLeft: 0.5, insetRight: 0.5 })),
        Plot.ruleY([0], { stroke: theme.grid }),
      ];
      options = { ...base, x: { label: xLabel }, y: { grid: true, label: "Count", nice: true }, marks };
    }
  }
  const svg = Plot.plot(options) as unknown as SVGSVGElement & { scale: (name: string) => { apply: (value: unknown) => number } | undefined };
  if (plan.type === "scatter" && points.length > CANVAS_DOTS) paintDots(svg, points, seriesDomain, resolved.palette, width, height - header);
  const framed = header === 0 ? svg : frame(svg, width, height, header, theme);
  appendHeader(framed, plan.title, data.series, colors, theme, width);
  if (data.skipped > 0) notes.push(`${withSeparators(data.skipped, "row")} without a value left out`);
  return { svg: framed, note: notes.length > 0 ? notes.join(" · ") : null };
}

/** An empty chart of the given size on the theme's surface. */
function blankSvg(width: number, height: number, theme: ChartTheme): SVGSVGElement {
  const svg = svgElement("svg", {
    xmlns: SVG_NS,
    width,
    height,
    viewBox: `0 0 ${width} ${height}`,
    "font-family": theme.font,
    "font-size": 11,
    style: `background:${theme.background};color:${theme.ink}`,
  });
  svg.append(svgElement("rect", { width, height, fill: theme.background }));
  return svg;
}

/** An SVG of the whole size holding the plot under room for the header. */
function frame(plot: SVGSVGElement, width: number, height: number, header: number, theme: ChartTheme): SVGSVGElement {
  const outer = blankSvg(width, height, theme);
  plot.setAttribute("y", String(header));
  outer.append(plot);
  return outer;
}

function extent(points: readonly ChartPoint[], key: "x" | "y"): [number | Date, number | Date] {
  let low: number | Date = points[0][key] as number | Date;
  let high = low;
  for (const point of points) {
    const value = point[key] as number | Date;
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return [low, high];
}

/**
 * Paints many dots on a canvas at the positions the plot's scales give them, and puts the
 * canvas into the SVG under the tooltip. A saved file gets the canvas as a picture (svgText).
 */
function paintDots(
  svg: SVGSVGElement & { scale: (name: string) => { apply: (value: unknown) => number } | undefined },
  points: readonly ChartPoint[],
  series: readonly string[],
  colors: readonly string[],
  width: number,
  height: number,
) {
  const x = svg.scale("x");
  const y = svg.scale("y");
  if (!x || !y) return;
  const ratio = Math.min(2, Math.max(1, window.devicePixelRatio || 1));
  const canvas = document.createElement("canvas");
  canvas.width = width * ratio;
  canvas.height = height * ratio;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const context = canvas.getContext("2d");
  if (!context) return;
  context.scale(ratio, ratio);
  context.globalAlpha = 0.7;
  const colorOf = new Map(series.map((name, index) => [name, colors[index % colors.length]]));
  // Small squares: at this many dots they read as dots, and cost a fraction of arcs.
  for (const [name, color] of colorOf) {
    context.fillStyle = color;
    for (const point of points) {
      if (point.series !== name) continue;
      context.fillRect(x.apply(point.x) - 1.5, y.apply(point.y) - 1.5, 3, 3);
    }
  }
  const holder = svgElement("foreignObject", { x: 0, y: 0, width, height, "aria-label": "dots", "data-points": points.length });
  holder.append(canvas);
  svg.insertBefore(holder, svg.querySelector('g[aria-label="tip"]'));
}

function drawPie(table: ChartTable, plan: ChartPlan, width: number, height: number, theme: ChartTheme): DrawnChart {
  // Slices are parts of a whole: without an aggregate, rows of the same x add up.
  const summed: ChartPlan = { ...plan, y: plan.y.slice(0, 1), series: null, aggregate: plan.aggregate === "none" ? "sum" : plan.aggregate };
  const data = chartPoints(table, summed);
  const notes: string[] = [];
  let slices = data.points.filter((point) => point.y > 0).sort((a, b) => b.y - a.y);
  const dropped = data.points.length - slices.length;
  if (slices.length > MAX_SLICES + 1) {
    const rest = slices.slice(MAX_SLICES);
    slices = [...slices.slice(0, MAX_SLICES), { x: "Other", y: rest.reduce((total, point) => total + point.y, 0), series: "" }];
    notes.push(`The smallest ${groupDigits(rest.length)} slices are shown as Other`);
  }
  if (dropped > 0) notes.push(`${withSeparators(dropped, "value")} of zero or less left out`);
  const names = slices.map((slice) => exactX(slice.x));
  const colors = theme.palette;
  const top = headerHeight(plan.title, names) + 8;
  const svg = blankSvg(width, height, theme);
  const radius = Math.max(20, Math.min(width, height - top) / 2 - 12);
  const group = svgElement("g", { "aria-label": "slices", transform: `translate(${width / 2},${top + (height - top) / 2})` });
  const total = slices.reduce((sum, slice) => sum + slice.y, 0);
  const arcs = d3pie<ChartPoint>().sort(null).value((slice) => slice.y)(slices);
  const shape = d3arc<(typeof arcs)[number]>()
    .innerRadius(plan.type === "donut" ? radius * 0.55 : 0)
    .outerRadius(radius);
  arcs.forEach((slice, index) => {
    const path = svgElement("path", { d: shape(slice) ?? "", fill: colors[index % colors.length], stroke: theme.background, "stroke-width": 1 });
    // The browser's own tooltip: the slice's name, exact value and share.
    const tip = svgElement("title", {});
    tip.textContent = `${names[index]}: ${exactNumber(slice.data.y)} (${((slice.data.y / total) * 100).toFixed(1)}%)`;
    path.append(tip);
    group.append(path);
  });
  svg.append(group);
  appendHeader(svg, plan.title, names, colors, theme, width);
  if (data.skipped > 0) notes.push(`${withSeparators(data.skipped, "row")} without a value left out`);
  return { svg, note: notes.length > 0 ? notes.join(" · ") : null };
}

// ---- saving -----------------------------------------------------------------------------------

/** The chart as a standalone SVG file's text, in the colours the element shows it in. */
export function svgText(svg: SVGSVGElement, element: Element): string {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  copy.setAttribute("xmlns", SVG_NS);
  // A copied canvas is blank: the dots go in as the picture the shown canvas holds.
  const canvases = [...svg.querySelectorAll('foreignObject[aria-label="dots"] canvas')] as HTMLCanvasElement[];
  copy.querySelectorAll('foreignObject[aria-label="dots"]').forEach((holder, index) => {
    const image = svgElement("image", {
      x: 0,
      y: 0,
      width: holder.getAttribute("width") ?? 0,
      height: holder.getAttribute("height") ?? 0,
      href: canvases[index]?.toDataURL("image/png") ?? "",
    });
    holder.replaceWith(image);
  });
  // The tooltip that happens to be open is no part of the picture.
  copy.querySelectorAll('g[aria-label="tip"]').forEach((tip) => tip.replaceChildren());
  return `<?xml version="1.0" encoding="UTF-8"?>\n${resolveVariables(new XMLSerializer().serializeToString(copy), element)}`;
}

/** The chart as a PNG at twice its size, drawn from its SVG text. */
export async function pngBlob(svg: SVGSVGElement, element: Element): Promise<Blob> {
  const width = Number(svg.getAttribute("width")) || svg.clientWidth;
  const height = Number(svg.getAttribute("height")) || svg.clientHeight;
  const text = svgText(svg, element);
  // A data: address: the only kind of image address the page's policy allows besides its own.
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let index = 0; index < bytes.length; index += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(index, index + 0x8000));
  }
  const image = new Image();
  image.src = `data:image/svg+xml;base64,${btoa(binary)}`;
  await image.decode();
  const ratio = 2;
  const canvas = document.createElement("canvas");
  canvas.width = width * ratio;
  canvas.height = height * ratio;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2D canvas");
  context.fillStyle = readTheme(element).background;
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("the picture could not be made"))), "image/png"),
  );
}
