// The database workspace against the real backend: the sample database's tables in the
// sidebar and the table viewer, the status menu, the remembered pane layout, and the same
// browsing on the PostgreSQL and MariaDB test servers.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import { cardOf, columnTexts, eventually, openApp, openSessionId, runSql, saveServerConnection, shootBothThemes, testServer } from "./support.mjs";

const SAMPLE = "Sample Store (SQLite)";
const postgres = testServer("postgres");
const mariadb = testServer("mysql");

/** Connects to the saved connection `name` and waits for the workspace's session. */
async function connectTo(page, name) {
  await cardOf(page, name).click();
  await page.getByText(`Connect to ${name}`).click();
  return openSessionId(page);
}

/** Reads until `done` holds for what was read, or 10 s pass; resolves with the last reading. */
async function settled(read, done) {
  const deadline = Date.now() + 10_000;
  let value = await read();
  while (!done(value) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    value = await read();
  }
  return value;
}

/** The sidebar's row of a table (a click opens the table). */
const tableRow = (page, name) => page.getByTestId("table-list").getByRole("button", { name, exact: true });

const rowsRange = (page) => page.getByTestId("rows-range");

/** Lines of the server log that asked for a table's columns in the given session. */
const schemaCalls = (app, sessionId, table) =>
  app.server
    .stderr()
    .split("\n")
    .filter((line) => line.includes(`[App] GetTableSchema: sessionId=${sessionId} table="${table}"`));

/** Waits for the footer to read `text`. */
async function footerReads(page, text) {
  await page.getByTestId("rows-range").filter({ hasText: new RegExp(`^${text}$`) }).waitFor();
}

test("the sample database: tables, columns, paging, sort, filter, copy, full value and export", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(app.server.url).origin });
    const sessionId = await connectTo(page, SAMPLE);
    await tableRow(page, "products").waitFor();
    const names = await page.getByTestId("table-list").locator("[data-table]").evaluateAll((rows) => rows.map((row) => row.dataset.table));
    assert.deepEqual(names, ["categories", "customers", "order_items", "orders", "products"]);

    // Columns: opened, closed and opened again on one schema call.
    await page.getByRole("button", { name: "Expand customers" }).click();
    await page.getByTestId("columns-of-customers").getByText("email", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Collapse customers" }).click();
    await page.getByRole("button", { name: "Expand customers" }).click();
    await page.getByTestId("columns-of-customers").getByText("email", { exact: true }).waitFor();
    assert.equal(schemaCalls(app, sessionId, "customers").length, 1, app.explain());

    await tableRow(page, "products").click();
    await footerReads(page, "Rows 1–20 of 20");
    assert.equal(await page.getByTestId("table-grid").locator("tbody tr").count(), 20);
    assert.equal(await page.getByTestId("active-tab-label").textContent(), "products");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "workspace-table");

    // Sort by price: ascending, descending, then back to the table's own order.
    const prices = async () => (await columnTexts(page, "price")).map((text) => Number(text.replace(/,/g, "")));
    const priceHeader = page.locator('th[data-column="price"]');
    await priceHeader.click();
    await page.locator('th[data-column="price"][aria-sort="ascending"]').waitFor();
    await footerReads(page, "Rows 1–20 of 20");
    // The header turns at the click; the sorted rows come with the page read that follows.
    const inOrder = (values) => values.every((value, i) => i === 0 || values[i - 1] <= value);
    const ascending = await settled(prices, inOrder);
    assert.deepEqual(ascending, [...ascending].sort((a, b) => a - b));
    await priceHeader.click();
    await page.locator('th[data-column="price"][aria-sort="descending"]').waitFor();
    const descending = [...ascending].reverse();
    assert.deepEqual(await settled(prices, (values) => inOrder([...values].reverse())), descending);
    await priceHeader.click();
    await page.locator('th[data-column="price"][aria-sort="none"]').waitFor();
    const ownOrder = Array.from({ length: 20 }, (_, i) => String(i + 1));
    assert.deepEqual(await settled(() => columnTexts(page, "id"), (ids) => ids.join() === ownOrder.join()), ownOrder);

    // A long description opens whole in the full-value window.
    const longCell = page.getByTestId("table-grid").locator("tbody tr").nth(1).locator("td").nth(4);
    await longCell.hover();
    await longCell.getByRole("button", { name: "Show full value" }).click();
    const full = page.getByRole("dialog", { name: "Full value" });
    assert.equal(await full.locator("pre").textContent(), "TKL mechanical keyboard with RGB backlighting");
    await page.getByTestId("expand-modal").click({ position: { x: 5, y: 5 } });
    await full.waitFor({ state: "detached" });

    // Copy while a filter hides rows: the whole page goes to the clipboard.
    await page.getByPlaceholder("Filter products…").fill("keyboard");
    assert.equal(await page.getByTestId("table-grid").locator("tbody tr").count(), 1);
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    await page.getByRole("button", { name: "Copied", exact: true }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const lines = copied.split("\n");
    assert.equal(lines.length, 21);
    assert.equal(lines[0], "id\tcategory_id\tname\tdescription\tprice\tstock_quantity\tcreated_at");
    assert.match(lines[2], /^2\t1\tMechanical Keyboard\tTKL mechanical keyboard with RGB backlighting\t129\.99\t28\t/);

    await page.getByPlaceholder("Filter products…").fill("no such product");
    assert.equal(await page.getByTestId("no-rows").textContent(), 'No rows match "no such product"');
    await page.getByRole("button", { name: "Clear filter" }).click();

    // Export: the loaded page as products.csv.
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export" }).click()]);
    assert.equal(download.suggestedFilename(), "products.csv");
    const csv = await readFile(await download.path(), "utf8");
    const records = csv.split("\r\n");
    assert.equal(records[0], "id,category_id,name,description,price,stock_quantity,created_at");
    assert.equal(records.length, 22, "a header, 20 rows and the final line end");
    assert.match(records[1], /^1,1,Wireless Headphones,Over-ear noise-cancelling headphones,89\.99,42,/);

    // Page size 25 on order_items (45 rows), then page 2.
    await tableRow(page, "order_items").click();
    await footerReads(page, "Rows 1–45 of 45");
    await page.getByRole("group", { name: "Page size" }).getByRole("button", { name: "25" }).click();
    await footerReads(page, "Rows 1–25 of 45");
    await page.getByRole("button", { name: "Page 2", exact: true }).click();
    await footerReads(page, "Rows 26–45 of 45");
    assert.equal((await columnTexts(page, "id"))[0], "26");

    // Back on products, the tab's view is as it was left.
    await page.getByRole("tab", { name: /products/ }).click();
    await footerReads(page, "Rows 1–20 of 20");

    // The history view lists the chats.
    await page.getByRole("button", { name: "Ask AI" }).click();
    assert.equal(await page.getByLabel("Message").last().inputValue(), "SELECT * FROM products LIMIT 100");
    await page.getByRole("button", { name: "History" }).click();
    await page.getByTestId("history-list").getByText("New session 2").waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "workspace-history");
  } finally {
    await app.close();
  }
});

test("the status menu reconnects and disconnects; the sidebar's width is remembered", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const first = await connectTo(page, SAMPLE);
    await tableRow(page, "products").waitFor();

    await page.getByTestId("status-menu").click();
    await page.getByRole("menuitem", { name: "Reconnect" }).click();
    await page.locator(`[data-testid="workspace"]:not([data-session-id=""]):not([data-session-id="${first}"])`).waitFor();
    const second = await page.getByTestId("workspace").getAttribute("data-session-id");
    // The page moves on while its CloseSession call is still on its way.
    const logged = (text) => eventually(() => app.server.stderr().includes(text), true);
    assert.ok(await logged(`CloseSession: sessionId=${first}`), app.server.stderr());
    await tableRow(page, "products").waitFor();
    assert.match(app.server.stderr(), new RegExp(`ListObjects: sessionId=${second}`));

    // Drag the divider 200 px to the right, then further than the widest the pane may be.
    const pane = page.locator("#sidebar-pane");
    const divider = page.getByTestId("panel-divider");
    const box = await divider.boundingBox();
    const before = (await pane.boundingBox()).width;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 140, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    const dragged = (await pane.boundingBox()).width;
    assert.ok(Math.abs(dragged - (before + 140)) < 3, `dragged from ${before} to ${dragged}`);
    await page.mouse.move(box.x + 140, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(1200, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    const widest = (await pane.boundingBox()).width;
    assert.ok(widest <= 1280 * 0.35 + 1, `at most 35 %: ${widest}`);
    assert.ok(await page.evaluate(() => localStorage.getItem("react-resizable-panels:veltrano-panels")));

    await page.getByTestId("status-menu").click();
    await page.getByRole("menuitem", { name: "Disconnect" }).click();
    await cardOf(page, SAMPLE).waitFor();
    assert.ok(await logged(`CloseSession: sessionId=${second}`), app.server.stderr());
    assert.equal(app.server.stderr().split(`CloseSession: sessionId=${second}`).length, 2, "closed once");

    await connectTo(page, SAMPLE);
    assert.ok(Math.abs((await pane.boundingBox()).width - widest) < 2, "the width came back");
    await app.reload();
    await connectTo(page, SAMPLE);
    assert.ok(Math.abs((await pane.boundingBox()).width - widest) < 2, "and after a reload");
  } finally {
    await app.close();
  }
});

test("PostgreSQL: 1,000 rows over pages, with uuid, numeric, jsonb and timestamp shown readably", { skip: !postgres && "no PostgreSQL test server" }, async () => {
  const table = `browse_${process.pid}`;
  await runSql(postgres, `DROP TABLE IF EXISTS ${table}`);
  await runSql(
    postgres,
    `CREATE TABLE ${table} (id integer PRIMARY KEY, ref uuid NOT NULL, amount numeric(10,2), doc jsonb, at timestamp) ;
     INSERT INTO ${table} SELECT n, md5(n::text)::uuid, n * 1.25, jsonb_build_object('n', n, 'tags', jsonb_build_array('a', n)),
       timestamp '2024-01-05 10:20:30' + n * interval '1 hour' FROM generate_series(1, 1000) AS n`,
  );
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    await saveServerConnection(app, postgres, "Browse (PostgreSQL)");
    await connectTo(page, "Browse (PostgreSQL)");
    await tableRow(page, table).click();
    await footerReads(page, "Rows 1–50 of 1,000");
    const chips = await page.locator("thead th [data-type]").evaluateAll((els) => els.map((el) => el.dataset.type));
    assert.deepEqual(chips, ["number", "uuid", chips[2], "json", "datetime"]);
    const first = await page.getByTestId("table-grid").locator("tbody tr").first().locator("td").allTextContents();
    assert.equal(first[2], (await runSql(postgres, `SELECT md5('1')::uuid`)).trim());
    assert.match(first[3], /^1\.25$/);
    assert.equal(first[4], '{"n":1,"tags":["a",1]}');
    assert.equal(first[5], "2024-01-0511:20:30Z");

    await page.getByRole("button", { name: "Last page" }).click();
    await footerReads(page, "Rows 951–1,000 of 1,000");
    const buttons = await page.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: /^Page / }).allTextContents();
    assert.deepEqual(buttons, ["1", "15", "16", "17", "18", "19", "20"]);
    await page.locator('th[data-column="amount"]').click();
    await footerReads(page, "Rows 1–50 of 1,000");
    await page.locator('th[data-column="amount"]').click();
    await page.locator('th[data-column="amount"][aria-sort="descending"]').waitFor();
    assert.equal((await settled(() => columnTexts(page, "id"), (ids) => ids[0] === "1,000"))[0], "1,000");
  } finally {
    await app.close();
    await runSql(postgres, `DROP TABLE IF EXISTS ${table}`);
  }
});

test("MariaDB: browse, sort and filter a table", { skip: !mariadb && "no MariaDB test server" }, async () => {
  const table = `browse_${process.pid}`;
  await runSql(mariadb, `DROP TABLE IF EXISTS ${table}`);
  await runSql(
    mariadb,
    `CREATE TABLE ${table} (id INT PRIMARY KEY, label VARCHAR(20) NOT NULL, note TEXT, flag TINYINT(1), at DATETIME);
     INSERT INTO ${table} VALUES ${Array.from({ length: 60 }, (_, i) => `(${i + 1}, 'label ${i + 1}', ${i % 3 ? "NULL" : `'note ${i + 1}'`}, ${i % 2}, '2024-02-0${(i % 9) + 1} 08:00:00')`).join(", ")}`,
  );
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    await saveServerConnection(app, mariadb, "Browse (MariaDB)");
    await connectTo(page, "Browse (MariaDB)");
    await page.getByRole("button", { name: `Expand ${table}` }).click();
    const columns = page.getByTestId(`columns-of-${table}`);
    await columns.getByText("label", { exact: true }).waitFor();
    assert.match(await columns.textContent(), /labelvarchar/);

    await tableRow(page, table).click();
    await footerReads(page, "Rows 1–50 of 60");
    await page.locator('th[data-column="label"]').click();
    await page.locator('th[data-column="label"][aria-sort="ascending"]').waitFor();
    const firstLabels = ["label 1", "label 10", "label 11"];
    const labels = await settled(
      () => columnTexts(page, "label"),
      (texts) => texts.slice(0, 3).join() === firstLabels.join(),
    );
    assert.deepEqual(labels.slice(0, 3), firstLabels);
    await page.getByPlaceholder(`Filter ${table}…`).fill("note 1");
    assert.equal(await page.getByTestId("row-counts").textContent(), "5 filtered · of 60 rows · 5 cols");
    const notes = await columnTexts(page, "note");
    assert.ok(notes.every((text) => text.startsWith("note 1")), notes.join("|"));
  } finally {
    await app.close();
    await runSql(mariadb, `DROP TABLE IF EXISTS ${table}`);
  }
});
