// Builds the measured page and runs it in Debian's Chromium: a query's result of 100,000 rows
// x 12 columns in a query tab's grid against a plain table of its first 10,000 rows (first
// paint), and the grid's frame times while the keyboard pages from the top to the bottom.
//   node bench/query_grid/run.mjs [RUNS]
import path from "node:path";
import { fileURLToPath } from "node:url";
import { median, ms, openBenchPage, percentile } from "../page_runner.mjs";

const runs = Number(process.argv[2] ?? 5);
const { page, close } = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), "benchGridScroll", 900);
try {
  const grid = await page.evaluate((n) => window.benchGridFirstPaint(n), runs);
  const plain = await page.evaluate((n) => window.benchPlainFirstPaint(n), runs);
  const scroll = await page.evaluate(() => window.benchGridScroll());
  const spread = (times) => `median ${ms(median(times))}  (min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))}, ${runs} runs)`;
  console.log(`query_grid: a result of 100,000 rows x 12 columns, Chromium 1280 x 900`);
  console.log(`  first paint, grid (all rows)            ${spread(grid)}`);
  console.log(`  first paint, plain table (10,000 rows)  ${spread(plain)}`);
  console.log(`  grid / plain table: ${(median(grid) / median(plain)).toFixed(3)}x (target: under 0.1x)`);
  console.log(`  Page Down from top to bottom: ${scroll.work.length} frames, last row ${scroll.lastRow}`);
  const figures = (times) => `median ${ms(median(times))}, p95 ${ms(percentile(times, 0.95))}, max ${ms(Math.max(...times))}`;
  console.log(`    work per frame (key, style, layout)  ${figures(scroll.work)}`);
  console.log(`    work per frame, up to painted        ${figures(scroll.painted)} (target: p95 at most 16 ms)`);
  console.log(`    time between frames                  median ${ms(median(scroll.frames))}, p95 ${ms(percentile(scroll.frames, 0.95))}`);
} finally {
  await close();
}
