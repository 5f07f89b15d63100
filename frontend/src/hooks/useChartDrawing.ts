import { useEffect, useRef, useState } from "react";
import { useTheme } from "@/components/ThemeProvider";
import type { ChartPlan, ChartTable } from "@/lib/chart/plan";

// The drawing code and its libraries come with the first chart, not with the page.
const loadDrawing = () => import("@/lib/chart/draw");

export interface ChartDrawing {
  /** The element the chart is drawn into. */
  containerRef: React.RefObject<HTMLDivElement>;
  /** Set once the first picture is in place. */
  drawn: boolean;
  note: string | null;
  error: string | null;
  savePng: () => Promise<Blob | null>;
  saveSvg: () => Promise<string | null>;
}

/**
 * Draws a chart into a container whenever its rows, its plan, the container's size or the
 * theme change; the chart takes the container's size. The SVG is built outside React and put in whole; names and titles in it are
 * text nodes.
 */
export function useChartDrawing(table: ChartTable, plan: ChartPlan | null): ChartDrawing {
  const containerRef = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement | null>(null);
  const { theme } = useTheme();
  const [size, setSize] = useState({ width: 0, height: 0 });
  const width = size.width;
  const height = size.height;
  const [drawn, setDrawn] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const element = containerRef.current;
    if (!element) return;
    const measure = () => {
      const next = { width: Math.floor(element.clientWidth), height: Math.floor(element.clientHeight) };
      setSize((current) => (current.width === next.width && current.height === next.height ? current : next));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // The SVG follows the theme by itself; the redraw on a switch is for dots painted on a canvas.
  useEffect(() => {
    const element = containerRef.current;
    if (!element) return;
    if (!plan) {
      svgRef.current = null;
      element.replaceChildren();
      setNote(null);
      return;
    }
    if (width <= 0 || height <= 0) return;
    let current = true;
    loadDrawing()
      .then(({ drawChart, readTheme }) => {
        if (!current) return;
        const chart = drawChart(table, plan, width, height, readTheme(element));
        svgRef.current = chart.svg;
        element.replaceChildren(chart.svg);
        setNote(chart.note);
        setError(null);
        setDrawn(true);
      })
      .catch((failure: unknown) => {
        if (!current) return;
        console.error("Failed to draw chart:", failure);
        setError(`The chart could not be drawn: ${failure instanceof Error ? failure.message : String(failure)}`);
      });
    return () => {
      current = false;
    };
  }, [table, plan, width, height, theme]);

  // The chart as shown, in the colours its container shows it in.
  const saved = async <T>(
    make: (drawing: typeof import("@/lib/chart/draw"), svg: SVGSVGElement, element: Element) => T | Promise<T>,
  ): Promise<T | null> => {
    const svg = svgRef.current;
    const element = containerRef.current;
    if (!svg || !element) return null;
    return make(await loadDrawing(), svg, element);
  };
  const savePng = () => saved((drawing, svg, element) => drawing.pngBlob(svg, element));
  const saveSvg = () => saved((drawing, svg, element) => drawing.svgText(svg, element));

  return { containerRef, drawn, note, error, savePng, saveSvg };
}
