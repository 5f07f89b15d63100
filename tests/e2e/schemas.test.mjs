// A PostgreSQL database with tables and views in three schemas: the sidebar groups them by
// schema (public first) with views under their own heading, and each one opens in the table
// viewer by its listed name, giving its own rows.
import assert from "node:assert/strict";
import { test } from "node:test";
import { cardOf, columnTexts, openApp, openSessionId, ownDatabase, runSql, shootBothThemes, testServer } from "./support.mjs";

const postgres = await ownDatabase(testServer("postgres"), "schemas");

/** The sidebar's row of a table or view by the name it opens by. */
const objectRow = (page, name) => page.getByTestId("sidebar").getByRole("button", { name, exact: true });

async function footerReads(page, text) {
  await page.getByTestId("rows-range").filter({ hasText: new RegExp(`^${text}$`) }).waitFor();
}

test("schemas and views: a grouped sidebar, and a table of another schema, a view and a materialized view opened", { skip: !postgres && "no PostgreSQL test server" }, async () => {
  await runSql(
    postgres,
    `CREATE TABLE orders (id integer PRIMARY KEY, origin text NOT NULL);
     INSERT INTO orders VALUES (1, 'public one'), (2, 'public two'), (3, 'public three');
     CREATE TABLE customers (id integer PRIMARY KEY, name text);
     CREATE VIEW big_orders AS SELECT id, origin, json_build_object('id', id) AS doc FROM orders WHERE id > 1;
     CREATE SCHEMA archive;
     CREATE TABLE archive.orders (id integer PRIMARY KEY, origin text NOT NULL);
     INSERT INTO archive.orders VALUES (1, 'archived one'), (2, 'archived two');
     CREATE MATERIALIZED VIEW archive.order_totals AS SELECT count(*) AS orders, 'archive' AS origin FROM archive.orders;
     CREATE SCHEMA "Sales";
     CREATE TABLE "Sales"."Order Items" (id integer, origin text);
     INSERT INTO "Sales"."Order Items" VALUES (1, 'sales item')`,
  );
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    await page.evaluate(
      ([input, password]) => window.veltranoBindings.app.App.CreateConnection(input, password),
      [
        { name: "Shop (schemas)", type: "postgres", host: postgres.host, port: postgres.port, database: postgres.database, username: postgres.user },
        postgres.password,
      ],
    );
    await app.reload();
    await cardOf(page, "Shop (schemas)").click();
    await page.getByText("Connect to Shop (schemas)").click();
    await openSessionId(page);

    // public first, then the others by name; views under their own heading in each.
    await page.locator("section[data-schema]").first().waitFor();
    const schemas = await page.locator("section[data-schema]").evaluateAll((els) => els.map((el) => el.dataset.schema));
    assert.deepEqual(schemas, ["public", "Sales", "archive"]);
    const publicSection = page.locator('section[data-schema="public"]');
    assert.deepEqual(await publicSection.getByTestId("table-list").locator("[data-table]").evaluateAll((els) => els.map((el) => el.dataset.table)), [
      "customers",
      "orders",
    ]);
    assert.deepEqual(await publicSection.getByTestId("view-list").locator("[data-table]").evaluateAll((els) => els.map((el) => el.dataset.table)), [
      "big_orders",
    ]);
    const archive = page.locator('section[data-schema="archive"]');
    assert.equal(await archive.getByTestId("view-list").getByLabel("materialized view").count(), 1);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "schemas-sidebar");

    // The same table name in two schemas: each opens its own rows.
    await objectRow(page, "archive.orders").click();
    await footerReads(page, "Rows 1–2 of 2");
    assert.deepEqual(await columnTexts(page, "origin"), ["archived one", "archived two"]);
    await shootBothThemes(page, "schemas-second-schema");
    await objectRow(page, "orders").click();
    await footerReads(page, "Rows 1–3 of 3");

    await objectRow(page, '"Sales"."Order Items"').click();
    await footerReads(page, "Rows 1–1 of 1");
    assert.deepEqual(await columnTexts(page, "origin"), ["sales item"]);

    await objectRow(page, "archive.order_totals").click();
    await footerReads(page, "Rows 1–1 of 1");
    assert.deepEqual(await columnTexts(page, "origin"), ["archive"]);

    // A view pages and sorts like a table; a sort the engine refuses shows its error.
    await objectRow(page, "big_orders").click();
    await footerReads(page, "Rows 1–2 of 2");
    await page.locator('th[data-column="origin"]').click();
    await page.locator('th[data-column="origin"][aria-sort="ascending"]').waitFor();
    await page.locator('th[data-column="doc"]').click();
    const error = page.getByTestId("table-error");
    await error.waitFor();
    assert.match(await error.textContent(), /^fetch data: .*could not identify an ordering operator for type json/);
    await shootBothThemes(page, "schemas-view-sort-error");

    // A schema folds away.
    await page.getByRole("button", { name: "Schema Sales" }).click();
    assert.equal(await objectRow(page, '"Sales"."Order Items"').count(), 0);
    assert.equal(await objectRow(page, "archive.orders").count(), 1);
  } finally {
    await app.close();
  }
});
