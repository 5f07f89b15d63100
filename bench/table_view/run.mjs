// Builds the measured page and runs it in Debian's Chromium: the median time for the table
// viewer to show a new page of 100 rows x 20 columns once the rows have arrived, next to a
// plain table built by hand from the same rows.
//   node bench/table_view/run.mjs [RUNS]
import path from "node:path";
import { fileURLToPath } from "node:url";
import { median, openBenchPage } from "../page_bench.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 40);

const { page, close } = await openBenchPage(here, "benchViewer");
try {
  const viewer = await page.evaluate((n) => window.benchViewer(n), runs);
  const plain = await page.evaluate((n) => window.benchPlain(n), runs);
  const ms = (v) => `${v.toFixed(2)} ms`;
  console.log(`table_view: new page of 100 rows x 20 columns, ${runs} pages each, Chromium`);
  console.log(`  TableViewer        median ${ms(median(viewer))}  (min ${ms(Math.min(...viewer))}, max ${ms(Math.max(...viewer))})`);
  console.log(`  plain HTML table   median ${ms(median(plain))}  (min ${ms(Math.min(...plain))}, max ${ms(Math.max(...plain))})`);
  console.log(`  target: under 16 ms at the median`);
} finally {
  await close();
}
