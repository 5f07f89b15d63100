// Runs page scripts, in order, in the page of a Chromium started with --remote-debugging-port, as the
// desktop test host runs it in its own window (bench/startup_desktop.sh's peer).
//   node bench/startup_desktop/inject.mjs PROFILE_DIR SCRIPT...
// PROFILE_DIR is Chromium's --user-data-dir, where it writes the port it listens on.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [profile, ...scripts] = process.argv.slice(2);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const { chromium } = await import(pathToFileURL(path.join(root, "tests/e2e/node_modules/playwright-core/index.mjs")).href);

let port = "";
for (let tries = 0; tries < 300 && !port; tries++) {
  port = (await readFile(path.join(profile, "DevToolsActivePort"), "utf8").catch(() => "")).split("\n")[0];
  if (!port) await new Promise((resolve) => setTimeout(resolve, 100));
}
if (!port) throw new Error("Chromium never opened its DevTools port");
const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
let page;
for (let tries = 0; tries < 300 && !page; tries++) {
  page = browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith("http"));
  if (!page) await new Promise((resolve) => setTimeout(resolve, 100));
}
if (!page) throw new Error("Chromium shows no page");
// Each script starts its own work and returns at once; what it does reaches Chromium's log.
for (const script of scripts) await page.evaluate(await readFile(script, "utf8"));
// Leaving drops the DevTools connection and nothing else: Chromium and its page stay.
process.exit(0);
