// The page boots in the web mode: the bindings are found, GetAppInfo answers through the
// bridge, and the server shuts down cleanly on SIGTERM.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { STARTUP_LIMIT_MS, consoleLine, launchChromium, startWebServer, within } from "./support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.resolve(here, "../artifacts");

test("the page boots in the web mode and shows the backend's version", async () => {
  const bin = process.env.VELTRANO_WEB_BIN;
  assert.ok(bin, "VELTRANO_WEB_BIN must name the veltrano-web executable");

  const server = await startWebServer(bin);
  let browser;
  try {
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\//, `first stdout line: ${server.url}`);

    browser = await launchChromium();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const pageLog = [];
    page.on("console", (message) => pageLog.push(`${message.type()}: ${message.text()}`));
    page.on("pageerror", (error) => pageLog.push(`pageerror: ${error.message}`));
    const bindingsLoaded = consoleLine(page, "[Veltrano] ✓ Bindings loaded successfully");

    await page.goto(server.url);
    const explain = () => `page console:\n${pageLog.join("\n")}\nserver log:\n${server.stderr()}`;
    await within(bindingsLoaded, STARTUP_LIMIT_MS, `the page never found its bindings\n${explain()}`);
    await within(
      page.getByText("2.0.0", { exact: true }).waitFor({ timeout: 0 }),
      STARTUP_LIMIT_MS,
      `version 2.0.0 never appeared\n${explain()}`,
    );

    await mkdir(artifacts, { recursive: true });
    // Finite animations (the card fades in) are fast-forwarded to their end state.
    await page.screenshot({ path: path.join(artifacts, "web-boot.png"), animations: "disabled" });

    await browser.close();
    browser = undefined;
    const { code, signal } = await server.stop();
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, `server log:\n${server.stderr()}`);
  } finally {
    await browser?.close();
    await server.cleanUp();
  }
});
