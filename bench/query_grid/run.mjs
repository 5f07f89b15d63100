// Builds the measured page and runs it in Debian's Chromium: for a result of ROWS x 12, the
// time from the result's arrival to the first painted rows of the query result grid, next to
// a plain table of the first 10,000 rows; then the time between frames while the grid is
// scrolled from top to bottom with PageDown.
//   node bench/query_grid/run.mjs [ROWS] [RUNS]
import path from "node:path";
import { fileURLToPath } from "node:url";
import { median, openBenchPage } from "../page_bench.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const rows = Number(process.argv[2] ?? 100_000);
const runs = Number(process.argv[3] ?? 5);

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (v) => `${v.toFixed(2)} ms`;

const { page, close } = await openBenchPage(here, "benchGridFirstPaint");
try {
  await page.evaluate((n) => window.benchPrepare(n), rows);

  const grid = [];
  const plain = [];
  for (let i = 0; i < runs; i++) {
    grid.push(await page.evaluate(() => window.benchGridFirstPaint()));
    plain.push(await page.evaluate(() => window.benchPlainFirstPaint()));
  }

  // Scrolling: the grid once more, then PageDown until the bottom is reached.
  await page.evaluate(() => window.benchGridFirstPaint());
  await page.evaluate(() => {
    window.benchScroller().focus();
    window.benchRun = window.benchFrames();
    window.benchRun.start();
  });
  for (let presses = 0; presses < 20_000; presses++) {
    await page.keyboard.press("PageDown");
    if (presses % 20 === 19) {
      const atBottom = await page.evaluate(() => {
        const el = window.benchScroller();
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
      });
      if (atBottom) break;
    }
  }
  const gaps = await page.evaluate(() => window.benchRun.stop());

  console.log(`query_grid: result of ${rows.toLocaleString("en")} rows x 12 columns, ${runs} runs each, Chromium`);
  console.log(`  first paint, query result grid      median ${ms(median(grid))}  (min ${ms(Math.min(...grid))})`);
  console.log(`  first paint, plain table of 10,000  median ${ms(median(plain))}  (min ${ms(Math.min(...plain))})`);
  console.log(`  ratio ${(median(grid) / median(plain)).toFixed(3)}  (target under 0.1)`);
  console.log(`  scrolling top to bottom: ${gaps.length} frames, p95 ${ms(percentile(gaps, 95))}, max ${ms(Math.max(...gaps))}  (target p95 at most 16 ms)`);
} finally {
  await close();
}
