// Builds the measured page and runs it in Debian's Chromium: the median time for the table
// viewer to show a new page of 100 rows x 20 columns once the rows have arrived, the same for
// the grid alone, next to a plain table built by hand from the same rows.
//   node bench/table_view/run.mjs [RUNS]
import path from "node:path";
import { fileURLToPath } from "node:url";
import { median, ms, openBenchPage } from "../page_runner.mjs";

const runs = Number(process.argv[2] ?? 40);
const { page, close } = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)), "benchViewer", 900);
try {
  const viewer = await page.evaluate((n) => window.benchViewer(n), runs);
  const grid = await page.evaluate((n) => window.benchGrid(n), runs);
  const plain = await page.evaluate((n) => window.benchPlain(n), runs);
  const line = (name, times) => `  ${name.padEnd(18)} median ${ms(median(times))}  (min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))})`;
  console.log(`table_view: new page of 100 rows x 20 columns, ${runs} pages each, Chromium`);
  console.log(line("TableViewer", viewer));
  console.log(line("DataGrid alone", grid));
  console.log(line("plain HTML table", plain));
  console.log(`  grid / plain table at the median: ${(median(grid) / median(plain)).toFixed(2)}x (target: at most 0.5x)`);
  console.log(`  viewer / plain table at the median: ${(median(viewer) / median(plain)).toFixed(2)}x`);
  console.log(`  target: under 16 ms at the median`);
} finally {
  await close();
}
