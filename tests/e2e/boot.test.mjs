// The page boots in the web mode: the first launch shows the sample connection, the theme
// survives a reload, a page without the shell's runtime shows the initialisation error, and
// the server shuts down cleanly on SIGTERM.
import assert from "node:assert/strict";
import { test } from "node:test";
import { STARTUP_LIMIT_MS, cardOf, openApp, openSessionId, shootBothThemes, within } from "./support.mjs";

const SAMPLE = "Sample Store (SQLite)";

test("first launch: the sample connection, its Dev pill and the count", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const card = cardOf(page, SAMPLE);
    await card.waitFor();
    assert.equal(await card.getByText("Dev", { exact: true }).count(), 1, app.explain());
    assert.equal(await page.getByTestId("saved-count").textContent(), "1 saved connection");
    assert.equal(await page.getByText("Select a connection").count(), 1);
    await shootBothThemes(page, "connections");

    await card.click();
    const preview = page.getByTestId("connection-preview");
    await preview.getByText(`Connect to ${SAMPLE}`).waitFor();
    assert.match(await page.getByTestId("connection-summary").textContent(), /^No connection details · No SSL$/);
    await page.mouse.move(10, 10); // no hover marks on the card in the picture
    await shootBothThemes(page, "connections-selected");

    const { code, signal } = await app.server.stop();
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.explain());
  } finally {
    await app.close();
  }
});

test("the dark theme survives a reload", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
    assert.equal(await isDark(), false, "a fresh profile on a light system starts light");

    // The theme switch lives on the open connection's page.
    await cardOf(page, SAMPLE).click();
    await page.getByText(`Connect to ${SAMPLE}`).click();
    assert.match(await openSessionId(page), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await page.getByRole("button", { name: "Switch to dark mode", exact: true }).click();
    assert.equal(await isDark(), true);
    await shootBothThemes(page, "database-page");

    await app.reload();
    assert.equal(await isDark(), true, "dark after the reload");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "dark");
    await cardOf(page, SAMPLE).waitFor();
  } finally {
    await app.close();
  }
});

test("without the shell's runtime the page shows the initialisation error", async () => {
  const app = await openApp();
  try {
    const { page, server } = app;
    // Serve the document without its injected runtime script (the only inline script).
    await page.route((url) => url.pathname === "/", async (route) => {
      const response = await route.fetch();
      const html = (await response.text()).replace(/<script>[\s\S]*?<\/script>/, "");
      await route.fulfill({ response, body: html });
    });
    await page.goto(server.url);
    const heading = page.getByRole("heading", { name: "⚠️ Initialization Error" });
    await within(heading.waitFor({ timeout: 0 }), STARTUP_LIMIT_MS, `no error screen\n${app.explain()}`);
    const report = JSON.parse(await page.locator("pre").textContent());
    assert.deepEqual(report, { bindingObject: false, appPackage: false, appObject: false, bindingNames: [] });
    assert.ok(app.pageLog.includes("warning: [Veltrano] Timeout waiting for runtime, trying anyway..."), app.explain());
    await shootBothThemes(page, "initialization-error");
  } finally {
    await app.close();
  }
});
