// Charts: the "Chart" toggle beside the chat's result pane, the query editor's results and the
// table viewer; type changes; the PNG and SVG files saved and opened again; and a chart the
// agent draws with draw_chart from a run_query result, reopened from History.
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";
import { ask, cardOf, chatOf, openChat, openSessionId, SAMPLE, shootBothThemes, tool, turnEnded } from "./support.mjs";

const CATEGORY_SQL =
  "SELECT c.name AS category, COUNT(*) AS products, SUM(p.price) AS total FROM products p JOIN categories c ON c.id = p.category_id GROUP BY c.name ORDER BY c.name";

/** The marks of one kind in a drawn chart (Plot names each mark's group after its kind). */
const marks = (scope, kind, element) => scope.locator(`[data-testid="chart"] svg g[aria-label="${kind}"] ${element}`);

/** Waits for a download started by clicking `button` and keeps the file in `folder`. */
async function saveFrom(page, button, folder) {
  const started = page.waitForEvent("download");
  await button.click();
  const download = await started;
  const file = path.join(folder, download.suggestedFilename());
  await download.saveAs(file);
  return file;
}

/** Opens a saved file in a tab of its own and returns what the tab reads from it. */
async function openSaved(page, file, read) {
  const tab = await page.context().newPage();
  try {
    await tab.goto(pathToFileURL(file).href);
    return await tab.evaluate(read);
  } finally {
    await tab.close();
  }
}

/** Asks for the categories' query, approves it and waits for the turn's end. */
async function queryCategories(page, fake, extra = []) {
  await fake.queue([{ tool_calls: [tool("run_query", { sql: CATEGORY_SQL }, "q1")] }, ...extra]);
  await ask(page, "Products per category");
  await chatOf(page).getByTestId("query-approval").getByRole("button", { name: "Approve" }).click();
  await turnEnded(page);
}

test("a chart of the result pane: suggested as bars, other types, saved as PNG and SVG and opened again", async () => {
  const world = await openChat();
  const folder = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-chart-"));
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await queryCategories(page, fake, [{ text: "" }]);
    const row = chat.getByTestId("tool-row").filter({ hasText: "Run Query" });
    const categories = await row.getByTestId("result-table").locator("tbody tr").count();
    assert.ok(categories > 1);
    await row.getByTitle("Open full table").first().click();
    const pane = chat.getByTestId("result-pane");
    await pane.getByRole("button", { name: "Chart", exact: true }).click();
    assert.equal(await pane.getByRole("button", { name: "Chart", exact: true }).getAttribute("aria-pressed"), "true");

    // A text and numbers: bars of the first number, one per category.
    assert.equal(await pane.getByLabel("Type", { exact: true }).inputValue(), "bar");
    await marks(pane, "bar", "rect").first().waitFor();
    assert.equal(await marks(pane, "bar", "rect").count(), categories);
    const labels = await pane.locator('[data-testid="chart"] svg g[aria-label="x-axis tick label"] text').allTextContents();
    assert.ok(labels.length > 0);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chart-result-pane");

    // Both number columns as series: a legend names them.
    await pane.getByRole("group", { name: "Y" }).getByRole("button", { name: "total", exact: true }).click();
    await pane.locator('[data-testid="chart"] svg g[aria-label="legend"]').waitFor();
    assert.deepEqual(
      await pane.locator('[data-testid="chart"] svg g[aria-label="legend"] text').allTextContents(),
      ["products", "total"],
    );
    assert.equal(await marks(pane, "bar", "rect").count(), categories * 2);
    await pane.getByRole("group", { name: "Y" }).getByRole("button", { name: "total", exact: true }).click();

    for (const [type, kind, element, count] of [
      ["horizontal-bar", "bar", "rect", categories],
      ["line", "line", "path", 1],
      ["scatter", "dot", "circle", categories],
      ["donut", "slices", "path", categories],
      ["area", "area", "path", 1],
    ]) {
      await pane.getByLabel("Type", { exact: true }).selectOption(type);
      await marks(pane, kind, element).first().waitFor();
      assert.equal(await marks(pane, kind, element).count(), count, type);
    }
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chart-area");
    await pane.getByLabel("Type", { exact: true }).selectOption("histogram");
    await marks(pane, "rect", "rect").first().waitFor();

    await pane.getByLabel("Type", { exact: true }).selectOption("bar");
    await marks(pane, "bar", "rect").first().waitFor();
    const width = Number(await pane.locator('[data-testid="chart"] svg').first().getAttribute("width"));
    const png = await saveFrom(page, pane.getByRole("button", { name: "Save as PNG" }), folder);
    assert.match(path.basename(png), /\.png$/);
    const bytes = await readFile(png);
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    // Drawn at twice the chart's size.
    assert.equal(bytes.readUInt32BE(16), width * 2);
    const opened = await openSaved(page, png, () => {
      const image = document.querySelector("img");
      return { width: image?.naturalWidth, height: image?.naturalHeight };
    });
    assert.equal(opened.width, width * 2);

    const svg = await saveFrom(page, pane.getByRole("button", { name: "Save as SVG" }), folder);
    assert.match(path.basename(svg), /\.svg$/);
    const text = await readFile(svg, "utf8");
    assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<svg[^>]* xmlns="http:\/\/www.w3.org\/2000\/svg"/);
    const drawn = await openSaved(page, svg, () => document.querySelectorAll('g[aria-label="bar"] rect').length);
    assert.equal(drawn, categories);

    // Nothing the charts do is refused by the page's Content-Security-Policy.
    assert.deepEqual(world.app.pageLog.filter((line) => /Refused to|Content Security Policy/i.test(line)), []);

    // Off again: the grid is back.
    await pane.getByRole("button", { name: "Chart", exact: true }).click();
    await pane.getByRole("grid").waitFor();
    assert.equal(await pane.getByTestId("chart-view").count(), 0);
  } finally {
    await world.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test("the query editor's results and the table viewer's page have the Chart toggle", async () => {
  const world = await openChat();
  try {
    const { page } = world;
    await page.getByRole("button", { name: "New query", exact: true }).click();
    const panel = page.locator('[data-testid="query-panel"]:visible');
    await panel.locator(".cm-content").click();
    await page.keyboard.press("Control+A");
    await page.keyboard.insertText("SELECT substr(created_at, 1, 10) AS day, total_amount FROM orders ORDER BY id");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Enter");
    await panel.getByTestId("query-status").waitFor();
    await panel.getByRole("button", { name: "Chart", exact: true }).click();
    // A date and a number: a line.
    assert.equal(await panel.getByLabel("Type", { exact: true }).inputValue(), "line");
    await marks(panel, "line", "path").first().waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chart-query-results");

    // Ten thousand points: the scatter's dots go on a canvas, the line is thinned and says so.
    await panel.locator(".cm-content").click();
    await page.keyboard.press("Control+A");
    await page.keyboard.insertText(
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10000) SELECT n, (n * 7919) % 1000 AS v FROM c",
    );
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Enter");
    await panel.getByTestId("query-status").filter({ hasText: "10,000 rows" }).waitFor();
    assert.equal(await panel.getByLabel("Type", { exact: true }).inputValue(), "scatter");
    const dots = panel.locator('[data-testid="chart"] svg foreignObject[aria-label="dots"]');
    await dots.waitFor();
    assert.equal(await dots.getAttribute("data-points"), "10000");
    await panel.getByLabel("Type", { exact: true }).selectOption("line");
    assert.match(await panel.getByTestId("chart-note").textContent(), /^Showing [\d,]+ of 10,000 points, thinned to fit the width$/);

    await page.getByTestId("table-list").getByRole("button", { name: "products", exact: true }).click();
    const viewer = page.getByTestId("table-viewer");
    await viewer.getByRole("button", { name: "Chart", exact: true }).click();
    const shown = await viewer.getByLabel("Type", { exact: true }).inputValue();
    assert.ok(["line", "bar", "scatter", "histogram"].includes(shown), shown);
    await viewer.locator('[data-testid="chart"] svg').waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chart-table-viewer");
  } finally {
    await world.close();
  }
});

test("the agent draws a chart from a query's rows, in place of its tool row, and again when the chat is reopened", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const setting = page.getByTestId("settings-dialog").getByRole("switch", { name: "Let the agent draw charts" });
    assert.equal(await setting.getAttribute("aria-checked"), "false");
    await setting.click();
    assert.equal(await setting.getAttribute("aria-checked"), "true");
    await page.keyboard.press("Escape");

    const title = "Products <b>per</b> category";
    await queryCategories(page, fake, [
      { tool_calls: [tool("draw_chart", { resultOf: "q1", type: "bar", x: "category", y: ["products"], title }, "c1")] },
      { text: "" },
    ]);
    const chart = chat.getByTestId("agent-chart");
    await marks(chart, "bar", "rect").first().waitFor();
    const rows = JSON.parse((await fake.requests({ min: 3 }))[2].json.messages.find((m) => m.tool_call_id === "q1").content.split("\n\n[")[0]).rows;
    assert.equal(await marks(chart, "bar", "rect").count(), rows.length);
    // The model's title is text, never markup.
    assert.equal(await chart.locator('svg text[data-role="chart-title"]').textContent(), title);
    assert.equal(await chart.locator("svg b").count(), 0);
    assert.equal(await chat.getByTestId("tool-row").filter({ hasText: "Draw Chart" }).count(), 0);

    const requests = await fake.requests({ min: 3 });
    assert.deepEqual(
      requests[0].json.tools.map((t) => t.function.name),
      ["list_tables", "get_schema", "run_query", "run_mutation", "draw_chart"],
    );
    const sent = requests[2].json.messages.find((m) => m.tool_call_id === "c1");
    assert.match(sent.content, /"success":true/);
    await chart.scrollIntoViewIfNeeded();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chart-agent");

    await chart.getByRole("switch", { name: "Show data" }).click();
    await chart.getByTestId("result-table").waitFor();
    assert.equal(await chart.getByRole("grid").getAttribute("aria-rowcount"), String(rows.length + 1));
    await chart.getByRole("switch", { name: "Show data" }).click();
    await marks(chart, "bar", "rect").first().waitFor();

    // The chat is saved with the plan; opened again from History (after a reload, which
    // closes its tab) it draws the chart anew.
    await world.app.reload();
    await cardOf(page, SAMPLE).click();
    await page.getByText(`Connect to ${SAMPLE}`).click();
    await openSessionId(page);
    const sidebar = page.getByTestId("sidebar");
    await sidebar.getByRole("button", { name: "History" }).click();
    await sidebar.getByTestId("saved-chat-list").getByText("Products per category").click();
    const reopened = chatOf(page).getByTestId("agent-chart");
    await marks(reopened, "bar", "rect").first().waitFor();
    assert.equal(await marks(reopened, "bar", "rect").count(), rows.length);
  } catch (error) {
    error.message += `\n${world.app.explain()}`;
    throw error;
  } finally {
    await world.close();
  }
});
