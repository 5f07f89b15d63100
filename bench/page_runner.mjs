// The frame of the page benchmarks (table_view, query_grid): builds a bench's page.tsx with
// the page's own Vite and React, and opens it in Debian's Chromium with the page's style.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const frontend = path.join(root, "frontend");

/**
 * Builds `dir`/page.tsx, opens it in a 1280 x `height` page and waits until `global` (a name
 * the page sets on window) is a function. close() ends the browser and removes the build.
 */
export async function openBenchPage(dir, global, height = 900) {
  const { build } = await import(pathToFileURL(path.join(frontend, "node_modules/vite/dist/node/index.js")).href);
  const { chromium } = await import(pathToFileURL(path.join(root, "tests/e2e/node_modules/playwright-core/index.mjs")).href);
  const out = await mkdtemp(path.join(tmpdir(), "veltrano-bench-page-"));
  let browser;
  const close = async () => {
    await browser?.close();
    await rm(out, { recursive: true, force: true });
  };
  try {
    await build({
      configFile: false,
      logLevel: "error",
      root: dir,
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
        rollupOptions: { input: path.join(dir, "page.tsx"), output: { entryFileNames: "page.js", format: "es" } },
      },
    });
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
    });
    const page = await browser.newPage({ viewport: { width: 1280, height } });
    page.on("pageerror", (error) => console.error("page error:", error.message));
    await page.setContent('<!doctype html><html><body><div id="root"></div></body></html>');
    await page.addStyleTag({ content: await readFile(path.join(frontend, "dist/assets/index.css"), "utf8") });
    await page.addScriptTag({ content: await readFile(path.join(out, "page.js"), "utf8"), type: "module" });
    await page.waitForFunction((name) => typeof window[name] === "function", global, { timeout: 60_000 });
    return { page, close };
  } catch (error) {
    await close();
    throw error;
  }
}

const sorted = (values) => [...values].sort((a, b) => a - b);

export function median(values) {
  const s = sorted(values);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export const percentile = (values, p) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * p))];

export const ms = (value) => `${value.toFixed(2)} ms`;
