// What the page benchmarks share: the measured page built with the frontend's own Vite and
// React, and Debian's Chromium showing it with the page's style sheet.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const frontend = path.join(root, "frontend");

/** The median of a list of numbers. */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const m = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
}

/**
 * Builds `folder`/page.tsx and opens it in Chromium once `ready` (a global function's name)
 * exists. Resolves with the page and a close() that ends the browser and removes the build.
 */
export async function openBenchPage(folder, ready) {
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
      root: folder,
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
        rollupOptions: { input: path.join(folder, "page.tsx"), output: { entryFileNames: "page.js", format: "es" } },
      },
    });
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
    });
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    page.on("pageerror", (error) => console.error("page error:", error.message));
    await page.setContent('<!doctype html><html><body><div id="root"></div></body></html>');
    await page.addStyleTag({ content: await readFile(path.join(frontend, "dist/assets/index.css"), "utf8") });
    await page.addScriptTag({ content: await readFile(path.join(out, "page.js"), "utf8"), type: "module" });
    await page.waitForFunction((name) => typeof window[name] === "function", ready);
    return { page, close };
  } catch (error) {
    await close();
    throw error;
  }
}
