// Builds the measured page and runs it in Debian's Chromium: the median time to draw a line
// and a scatter chart of 1,000, 10,000 and 100,000 points, next to a canvas painted by hand.
//   node bench/chart/run.mjs [RUNS]
import path from "node:path";
import { fileURLToPath } from "node:url";
import { median, ms, openBenchPage } from "../page_runner.mjs";

const runs = Number(process.argv[2] ?? 7);
const { page, close } = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), "benchChart", 900);
try {
  console.log(`chart: time to draw a chart 1,000 px wide, median of ${runs} draws, Chromium`);
  for (const type of ["line", "scatter"]) {
    const medians = [];
    for (const count of [1_000, 10_000, 100_000]) {
      const chart = await page.evaluate(({ type, count, runs }) => window.benchChart(type, count, runs), { type, count, runs });
      const canvas = await page.evaluate(({ type, count, runs }) => window.benchCanvas(type, count, runs), { type, count, runs });
      medians.push(median(chart));
      console.log(
        `  ${type.padEnd(7)} ${String(count).padStart(7)} points  chart median ${ms(median(chart))} (min ${ms(Math.min(...chart))})  hand-painted canvas ${ms(median(canvas))}`,
      );
    }
    // Ten times the points should cost at most about ten times the time.
    const growth = medians.slice(1).map((value, index) => (value / medians[index]).toFixed(1));
    console.log(`  ${type}: growth per tenfold points ${growth.join("x, ")}x (target: at most 10x)`);
  }
} finally {
  await close();
}
