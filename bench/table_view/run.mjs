// Builds the measured page and runs it in Debian's Chromium: the median time for the table
// viewer to show a new page of 100 rows x 20 columns once the rows have arrived, the same for
// the grid alone, next to a plain table built by hand from the same rows.
//   node bench/table_view/run.mjs [RUNS]
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const frontend = path.join(root, "frontend");
const runs = Number(process.argv[2] ?? 40);

const { build } = await import(pathToFileURL(path.join(frontend, "node_modules/vite/dist/node/index.js")).href);
const { chromium } = await import(pathToFileURL(path.join(root, "tests/e2e/node_modules/playwright-core/index.mjs")).href);

const out = await mkdtemp(path.join(tmpdir(), "veltrano-bench-table-"));
let browser;
try {
  await build({
    configFile: false,
    logLevel: "error",
    root: here,
    mode: "production",
    resolve: {
      alias: {
        "@": path.join(frontend, "src"),
        react: path.join(frontend, "node_modules/react"),
        "react-dom": path.join(frontend, "node_modules/react-dom"),
      },
    },
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: true,
      rollupOptions: { input: path.join(here, "page.tsx"), output: { entryFileNames: "page.js", format: "es" } },
    },
  });
  const css = path.join(frontend, "dist/assets/index.css");
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.setContent('<!doctype html><html><body><div id="root"></div></body></html>');
  await page.addStyleTag({ content: await readFile(css, "utf8") });
  await page.addScriptTag({ content: await readFile(path.join(out, "page.js"), "utf8"), type: "module" });
  await page.waitForFunction(() => typeof window.benchViewer === "function");

  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const m = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
  };
  const viewer = await page.evaluate((n) => window.benchViewer(n), runs);
  const grid = await page.evaluate((n) => window.benchGrid(n), runs);
  const plain = await page.evaluate((n) => window.benchPlain(n), runs);
  const ms = (v) => `${v.toFixed(2)} ms`;
  console.log(`table_view: new page of 100 rows x 20 columns, ${runs} pages each, Chromium`);
  console.log(`  TableViewer        median ${ms(median(viewer))}  (min ${ms(Math.min(...viewer))}, max ${ms(Math.max(...viewer))})`);
  console.log(`  DataGrid alone     median ${ms(median(grid))}  (min ${ms(Math.min(...grid))}, max ${ms(Math.max(...grid))})`);
  console.log(`  plain HTML table   median ${ms(median(plain))}  (min ${ms(Math.min(...plain))}, max ${ms(Math.max(...plain))})`);
  console.log(`  grid / plain table at the median: ${(median(grid) / median(plain)).toFixed(2)}x (target: at most 0.5x)`);
  console.log(`  viewer / plain table at the median: ${(median(viewer) / median(plain)).toFixed(2)}x`);
  console.log(`  target: under 16 ms at the median`);
} finally {
  await browser?.close();
  await rm(out, { recursive: true, force: true });
}
