// Builds the measured page and runs it in Debian's Chromium: a query's result of 100,000 rows
// x 12 columns in the grid against a plain table of its first 10,000 rows (first paint), and
// the grid's frame times while the keyboard pages from the top to the bottom.
//   node bench/query_grid/run.mjs [RUNS]
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const frontend = path.join(root, "frontend");
const runs = Number(process.argv[2] ?? 5);

const { build } = await import(pathToFileURL(path.join(frontend, "node_modules/vite/dist/node/index.js")).href);
const { chromium } = await import(pathToFileURL(path.join(root, "tests/e2e/node_modules/playwright-core/index.mjs")).href);

const out = await mkdtemp(path.join(tmpdir(), "veltrano-bench-grid-"));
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
  await page.waitForFunction(() => typeof window.benchGridScroll === "function", null, { timeout: 60_000 });

  const sorted = (values) => [...values].sort((a, b) => a - b);
  const median = (values) => {
    const s = sorted(values);
    const m = Math.floor(s.length / 2);
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  const p95 = (values) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
  const ms = (v) => `${v.toFixed(2)} ms`;

  const grid = await page.evaluate((n) => window.benchGridFirstPaint(n), runs);
  const plain = await page.evaluate((n) => window.benchPlainFirstPaint(n), runs);
  const scroll = await page.evaluate(() => window.benchGridScroll());
  console.log(`query_grid: a result of 100,000 rows x 12 columns, Chromium 1280 x 900`);
  console.log(`  first paint, grid (all rows)          median ${ms(median(grid))}  (min ${ms(Math.min(...grid))}, max ${ms(Math.max(...grid))}, ${runs} runs)`);
  console.log(`  first paint, plain table (10,000 rows) median ${ms(median(plain))}  (min ${ms(Math.min(...plain))}, max ${ms(Math.max(...plain))}, ${runs} runs)`);
  console.log(`  grid / plain table: ${(median(grid) / median(plain)).toFixed(3)}x (target: under 0.1x)`);
  console.log(`  Page Down from top to bottom: ${scroll.work.length} frames, last row ${scroll.lastRow}`);
  console.log(`    work per frame (key, style, layout)  median ${ms(median(scroll.work))}, p95 ${ms(p95(scroll.work))}, max ${ms(Math.max(...scroll.work))} (target: p95 at most 16 ms)`);
  console.log(`    time between frames                  median ${ms(median(scroll.frames))}, p95 ${ms(p95(scroll.frames))}`);
} finally {
  await browser?.close();
  await rm(out, { recursive: true, force: true });
}
