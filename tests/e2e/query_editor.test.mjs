// The query editor against the real backend on each engine: a query tab opened from the
// sidebar, typing with completion, running one statement and a script, cancelling a long
// statement on the server, the confirmation before a DROP, Explain, the exports, and the
// history and tabs that outlive a restart of the web mode.
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  SAMPLE,
  ask,
  cardOf,
  chatOf,
  eventually,
  openApp,
  openChat,
  openSessionId,
  runSql,
  saveServerConnection,
  shootBothThemes,
  testServer,
  tool,
  turnEnded,
} from "./support.mjs";

const postgres = testServer("postgres");
const mariadb = testServer("mysql");

/** The query tab on screen. */
const panelOf = (page) => page.locator('[data-testid="query-panel"]:visible');
const editorOf = (page) => panelOf(page).locator(".cm-content");

async function openWorkspace(page, name) {
  await cardOf(page, name).click();
  await page.getByText(`Connect to ${name}`).click();
  await openSessionId(page);
}

/** Replaces the editor's whole text as if pasted. */
async function setText(page, text) {
  await editorOf(page).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(text);
  await page.keyboard.press("Escape"); // closes a completion list the insert may have opened
}

/** Presses a run key with the cursor at the end of the text. */
async function pressRun(page, keys) {
  await editorOf(page).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press(keys);
}

/** Runs with a key and waits until the Run button is back (the command has ended). */
async function runWith(page, keys) {
  await pressRun(page, keys);
  await panelOf(page).getByRole("button", { name: "Run", exact: true }).waitFor();
}

const resultTabs = (page) => panelOf(page).getByRole("tablist", { name: "Results" }).getByRole("tab");
const status = (page) => panelOf(page).getByTestId("query-status");

/** The grid's cells as texts, row by row, without the row numbers. */
async function gridTexts(page) {
  return panelOf(page)
    .getByTestId("query-grid")
    .locator("tbody tr")
    .evaluateAll((rows) => rows.map((row) => [...row.querySelectorAll("td")].slice(1).map((cell) => cell.textContent.trim())));
}

/**
 * What each engine needs: a table of its own with rows, a statement that runs until it is
 * cancelled, what a plan of it says, and how it marks an error.
 */
const ENGINES = [
  {
    name: "SQLite",
    connection: SAMPLE,
    table: "qe_items",
    long: "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
    plan: /SCAN|SEARCH/,
  },
  {
    name: "PostgreSQL",
    server: postgres,
    table: "qe_items_pg",
    long: "SELECT pg_sleep(60)",
    plan: /Seq Scan|Index Scan/,
  },
  {
    name: "MariaDB",
    server: mariadb,
    table: "qe_items_my",
    long: "SELECT SLEEP(60)",
    plan: /qe_items_my/,
  },
];

for (const engine of ENGINES) {
  const skip = engine.server === null && `no ${engine.name} test server`;
  test(`${engine.name}: type with completion, run, a script that fails in its second statement, cancel, DROP, Explain, export`, { skip }, async () => {
    const app = await openApp();
    const { page } = app;
    const table = engine.table;
    try {
      await app.load();
      let connection = engine.connection;
      if (engine.server) {
        await runSql(engine.server, `DROP TABLE IF EXISTS ${table}`);
        connection = `${engine.name} editor`;
        await saveServerConnection(app, engine.server, connection);
      }
      await openWorkspace(page, connection);

      await page.getByRole("button", { name: "New query", exact: true }).click();
      await page.getByRole("tab", { name: "Query 1" }).waitFor();
      await editorOf(page).waitFor();

      // A table of our own, made from the editor, with three rows.
      await setText(page, `CREATE TABLE ${table} (id INTEGER PRIMARY KEY, label VARCHAR(20), amount INTEGER)`);
      await runWith(page, "Control+Enter");
      await setText(page, `INSERT INTO ${table} VALUES (1, 'one', 10), (2, 'two', NULL), (3, 'three', 30)`);
      await runWith(page, "Control+Enter");
      assert.match(await status(page).textContent(), /^3 rows affected · \d[\d,]* ms$/);
      // The sidebar lists the new table.
      const sidebarRow = page.getByTestId("table-list").getByRole("button", { name: table, exact: true });
      await sidebarRow.waitFor();

      // Completion: a table name, then its columns after the alias and a dot.
      await setText(page, "");
      await page.keyboard.type(`SELECT * FROM ${table.slice(0, 7)}`);
      const completions = page.locator(".cm-tooltip-autocomplete");
      await completions.getByText(table, { exact: true }).click();
      await page.keyboard.type(" t WHERE t.");
      await completions.getByText("amount", { exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await page.keyboard.type("amount IS NOT NULL ORDER BY id");
      assert.equal(await editorOf(page).innerText(), `SELECT * FROM ${table} t WHERE t.amount IS NOT NULL ORDER BY id`);
      await runWith(page, "Control+Enter");
      assert.match(await status(page).textContent(), /^2 rows · \d[\d,]* ms$/);
      assert.deepEqual(await gridTexts(page), [
        ["1", "one", "10"],
        ["3", "three", "30"],
      ]);
      await page.mouse.move(5, 5);
      await shootBothThemes(page, `query-result-${engine.name.toLowerCase()}`);

      // Exports: every row, a header, NULL as an empty CSV field and a JSON null.
      await setText(page, `SELECT id, label, amount AS label FROM ${table} ORDER BY id`);
      await runWith(page, "Control+Enter");
      const [csvDownload] = await Promise.all([page.waitForEvent("download"), panelOf(page).getByRole("button", { name: "Export CSV" }).click()]);
      assert.equal(csvDownload.suggestedFilename(), "query-1-result-1.csv");
      assert.equal(await readFile(await csvDownload.path(), "utf8"), "id,label,label\r\n1,one,10\r\n2,two,\r\n3,three,30\r\n");
      const [jsonDownload] = await Promise.all([page.waitForEvent("download"), panelOf(page).getByRole("button", { name: "Export JSON" }).click()]);
      assert.deepEqual(JSON.parse(await readFile(await jsonDownload.path(), "utf8")), [
        { id: 1, label: "one", label_2: 10 },
        { id: 2, label: "two", label_2: null },
        { id: 3, label: "three", label_2: 30 },
      ]);

      // A script of three statements whose second fails: the third never runs.
      await setText(page, `SELECT 1 AS one;\nSELECT * FROM no_such_table_here;\nUPDATE ${table} SET amount = 99 WHERE id = 1;`);
      await runWith(page, "Control+Shift+Enter");
      assert.deepEqual(await resultTabs(page).allTextContents(), ["Result 1", "Result 2"]);
      assert.match(await panelOf(page).getByTestId("query-error").textContent(), /no_such_table_here/);
      await page.mouse.move(5, 5);
      await shootBothThemes(page, `query-script-error-${engine.name.toLowerCase()}`);
      await resultTabs(page).first().click();
      assert.match(await status(page).textContent(), /^1 row · /);
      await setText(page, `SELECT amount FROM ${table} WHERE id = 1`);
      await runWith(page, "Control+Enter");
      assert.deepEqual(await gridTexts(page), [["10"]], "the statement after the failed one did not run");

      // A long statement, cancelled on the server: the run fails with the backend's text and
      // Run comes back.
      await setText(page, engine.long);
      await pressRun(page, "Control+Enter");
      const cancel = panelOf(page).getByRole("button", { name: "Cancel", exact: true });
      await cancel.click();
      await panelOf(page).getByRole("button", { name: "Run", exact: true }).waitFor();
      assert.equal(await panelOf(page).getByTestId("query-error").textContent(), "query cancelled");

      // Explain shows the plan as text in a result tab.
      await setText(page, `SELECT * FROM ${table} WHERE label = 'two'`);
      await panelOf(page).getByRole("button", { name: "Explain", exact: true }).click();
      await panelOf(page).getByTestId("query-plan").waitFor();
      assert.match(await panelOf(page).getByTestId("query-plan").textContent(), engine.plan);
      assert.deepEqual(await resultTabs(page).allTextContents(), ["Plan"]);
      await page.mouse.move(5, 5);
      await shootBothThemes(page, `query-explain-${engine.name.toLowerCase()}`);

      // DROP asks first: Cancel leaves the table, "Run anyway" drops it.
      await setText(page, `DROP TABLE ${table}`);
      await pressRun(page, "Control+Enter");
      const dialog = page.getByTestId("confirm-run-dialog");
      await dialog.waitFor();
      assert.match(await dialog.getByTestId("sql-text").textContent(), new RegExp(`DROP TABLE ${table}`));
      await shootBothThemes(page, `query-confirm-drop-${engine.name.toLowerCase()}`);
      await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await setText(page, `SELECT count(*) AS n FROM ${table}`);
      await runWith(page, "Control+Enter");
      assert.deepEqual(await gridTexts(page), [["3"]], "the cancelled DROP did not run");
      await setText(page, `DROP TABLE ${table}`);
      await pressRun(page, "Control+Enter");
      await dialog.getByRole("button", { name: "Run anyway", exact: true }).click();
      await panelOf(page).getByRole("button", { name: "Run", exact: true }).waitFor();
      await status(page).filter({ hasText: /rows? affected/ }).waitFor();
      await sidebarRow.waitFor({ state: "detached" });
    } catch (error) {
      error.message += `\n${app.explain()}`;
      throw error;
    } finally {
      if (engine.server) await runSql(engine.server, `DROP TABLE IF EXISTS ${table}`).catch(() => {});
      await app.close();
    }
  });
}

test("PostgreSQL: the spot an error names is marked in the editor", { skip: !postgres && "no PostgreSQL test server" }, async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await app.load();
    await saveServerConnection(app, postgres, "PostgreSQL marks");
    await openWorkspace(page, "PostgreSQL marks");
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await setText(page, "SELECT 1;\nSELECT *\n  FRM nowhere");
    await runWith(page, "Control+Enter");
    assert.match(await panelOf(page).getByTestId("query-error").textContent(), /syntax error at or near "FRM"/);
    assert.equal(await panelOf(page).getByTestId("error-mark").textContent(), "FRM");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "query-error-mark");
  } catch (error) {
    error.message += `\n${app.explain()}`;
    throw error;
  } finally {
    await app.close();
  }
});

test("a long result pages with the keyboard to its last row under a header that stays at the top", async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await app.load();
    await openWorkspace(page, SAMPLE);
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await setText(page, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) SELECT i, 'row ' || i AS label FROM n");
    await runWith(page, "Control+Enter");
    const grid = panelOf(page).getByTestId("query-grid");
    await grid.locator("tbody tr").first().waitFor();
    await grid.locator("tbody td").nth(1).click();
    // Where the header is and which rows show, measured against the scroll box.
    const view = () =>
      grid.evaluate((table) => {
        const box = table.closest(".overflow-auto").getBoundingClientRect();
        const head = table.querySelector("thead").getBoundingClientRect();
        const shown = [...table.querySelectorAll("tbody tr")].filter((row) => {
          const r = row.getBoundingClientRect();
          return r.top >= head.bottom - 1 && r.bottom <= box.bottom + 1;
        });
        return { headTop: head.top - box.top, first: Number(shown[0]?.cells[0].textContent), last: Number(shown.at(-1)?.cells[0].textContent) };
      });
    const seen = [];
    for (let press = 0; press < 4; press++) {
      await page.keyboard.press("PageDown");
      seen.push(await view());
    }
    await page.keyboard.press("Control+End");
    seen.push(await view());
    for (const [index, { headTop, first, last }] of seen.entries()) {
      assert.equal(headTop, 0, `the header at the top after key ${index + 1}`);
      assert.ok(first > 1 && last > first, `rows in view after key ${index + 1}: ${first}..${last}`);
    }
    // Each Page Down shows rows further down, the last key the end of the result.
    for (let i = 1; i < 4; i++) assert.ok(seen[i].first > seen[i - 1].first, `page ${i + 1} starts below page ${i}`);
    assert.equal(seen.at(-1).last, 3000);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "query-grid-paged");
  } catch (error) {
    error.message += `\n${app.explain()}`;
    throw error;
  } finally {
    await app.close();
  }
});

test("query tabs and the query history outlive a restart; an entry opens in a new tab; the history can be cleared", async () => {
  const home = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-home-"));
  try {
    let app = await openApp({ home });
    try {
      await app.load();
      await openWorkspace(app.page, SAMPLE);
      const { page } = app;
      await page.getByRole("button", { name: "New query", exact: true }).click();
      await setText(page, "SELECT name FROM products ORDER BY id LIMIT 2");
      await runWith(page, "Control+Enter");
      await setText(page, "SELECT count(*) FROM customers");
      await runWith(page, "Control+Enter");
      // The row limit from Settings caps what a statement reads, and the status line says so.
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByTestId("settings-dialog").getByLabel("Query row limit").fill("3");
      await page.keyboard.press("Escape");
      await page.getByTestId("settings-dialog").waitFor({ state: "detached" });
      await setText(page, "SELECT id FROM products ORDER BY id");
      await runWith(page, "Control+Enter");
      assert.match(await status(page).textContent(), /^3 rows · \d[\d,]* ms \(first 3\)$/);
      await setText(page, "SELECT count(*) FROM customers");
      // "Query this table" from the table's menu opens its rows in a second tab.
      await page.getByRole("button", { name: "Actions for orders" }).click();
      await page.getByRole("menuitem", { name: "Query this table" }).click();
      await page.getByRole("tab", { name: "Query 2" }).waitFor();
      assert.equal(await editorOf(page).innerText(), 'SELECT * FROM "orders" LIMIT 100');
      // The tabs are kept as typing pauses; the server is stopped only once they are.
      const keptTexts = () =>
        page.evaluate(async () => {
          const connections = await window.veltranoBindings.app.App.ListConnections();
          const tabs = await window.veltranoBindings.app.App.ListQueryTabs(connections[0].id);
          return JSON.stringify((tabs ?? []).map((tab) => [tab.title, tab.sql]));
        });
      const expected = JSON.stringify([
        ["Query 1", "SELECT count(*) FROM customers"],
        ["Query 2", 'SELECT * FROM "orders" LIMIT 100'],
      ]);
      assert.equal(await eventually(keptTexts, expected), expected);
    } catch (error) {
      error.message += `\n${app.explain()}`;
      throw error;
    } finally {
      await app.close();
    }

    app = await openApp({ home });
    try {
      await app.load();
      const { page } = app;
      await openWorkspace(page, SAMPLE);
      // Both tabs came back with their titles and texts.
      await page.getByRole("tab", { name: "Query 1" }).click();
      assert.equal(await editorOf(page).innerText(), "SELECT count(*) FROM customers");
      await page.getByRole("tab", { name: "Query 2" }).click();
      assert.equal(await editorOf(page).innerText(), 'SELECT * FROM "orders" LIMIT 100');

      await page.getByRole("button", { name: "History", exact: true }).click();
      const history = page.getByTestId("query-history-list");
      await history.waitFor();
      const entries = history.locator("li");
      assert.deepEqual(await history.getByTestId("history-sql").allTextContents(), [
        "SELECT id FROM products ORDER BY id",
        "SELECT count(*) FROM customers",
        "SELECT name FROM products ORDER BY id LIMIT 2",
      ]);
      // The sidebar's search filters them.
      await page.getByPlaceholder("Search sessions…").fill("LIMIT 2");
      assert.equal(await entries.count(), 1);
      await page.mouse.move(5, 5);
      await shootBothThemes(page, "query-history");
      await entries.first().getByRole("button").first().click();
      await page.getByRole("tab", { name: "Query 3" }).waitFor();
      assert.equal(await editorOf(page).innerText(), "SELECT name FROM products ORDER BY id LIMIT 2");

      await page.getByPlaceholder("Search sessions…").fill("");
      await page.getByRole("button", { name: "Clear query history" }).click();
      const confirm = page.getByTestId("clear-history-dialog");
      await confirm.getByRole("button", { name: "Clear history" }).click();
      await history.waitFor({ state: "detached" });
    } catch (error) {
      error.message += `\n${app.explain()}`;
      throw error;
    } finally {
      await app.close();
    }
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});

test("the agent's statements open in the editor, from the approval card and from the finished tool row", async () => {
  const world = await openChat();
  const { page, fake } = world;
  try {
    const chat = chatOf(page);
    await fake.queue([
      { tool_calls: [tool("run_mutation", { sql: "UPDATE products SET stock_quantity = 0 WHERE id = 1" })] },
      { tool_calls: [tool("run_query", { sql: "SELECT name FROM products WHERE id = 1" })] },
      { text: "Done." },
    ]);
    await ask(page, "Empty the stock of product 1");
    const card = chat.getByTestId("query-approval");
    await card.getByRole("button", { name: "Open in editor" }).click();
    await page.getByRole("tab", { name: "Query 1" }).waitFor();
    assert.equal(await editorOf(page).innerText(), "UPDATE products SET stock_quantity = 0 WHERE id = 1");

    // The card still waits in its chat; approving there goes on with the turn.
    await page.getByRole("tab", { name: "New session 1" }).click();
    await card.getByRole("button", { name: "Approve" }).click();
    await card.filter({ hasText: "SELECT name FROM products" }).getByRole("button", { name: "Approve" }).click();
    await chat.getByText("Done.").waitFor();
    await turnEnded(page);
    const rows = chat.getByTestId("tool-row");
    await rows.filter({ hasText: "Run Query" }).getByRole("button", { name: "Open in editor" }).click();
    await page.getByRole("tab", { name: "Query 2" }).waitFor();
    assert.equal(await editorOf(page).innerText(), "SELECT name FROM products WHERE id = 1");
  } finally {
    await world.close();
  }
});
