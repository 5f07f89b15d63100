// Editing rows in the table viewer against the real backend on each engine: a cell edited,
// a row added and one deleted, the review's statements, the transaction applied, a row
// changed from a second connection meanwhile, which keeps everything pending and names it,
// and two selected rows deleted at once. On SQLite also a table without a primary key,
// edited by its rowid.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import {
  cardOf,
  columnTexts,
  eventually,
  openApp,
  openSessionId,
  runSql,
  saveServerConnection,
  shootBothThemes,
  testServer,
} from "./support.mjs";

const run = promisify(execFile);
const postgres = testServer("postgres");
const mariadb = testServer("mysql");

const TABLE = `edits_${process.pid}`;
const CREATE = `CREATE TABLE ${TABLE} (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, qty INTEGER, note VARCHAR(40) DEFAULT 'none')`;
const FILL = `INSERT INTO ${TABLE} (id, name, qty) VALUES (1, 'apple', 3), (2, 'pear', 5), (3, 'plum', 7)`;

/** Each engine: how the test reaches the database on its own (the "second connection"). */
function sqliteEngine(file) {
  return {
    name: "sqlite",
    connection: "Edits (SQLite)",
    save: async (app) => {
      await app.page.evaluate((input) => window.veltranoBindings.app.App.CreateConnection(input, ""), {
        name: "Edits (SQLite)",
        type: "sqlite",
        database: file,
      });
      await app.reload();
    },
    sql: async (text) => (await run("sqlite3", ["-batch", "-noheader", file, text])).stdout,
  };
}

function serverEngine(server, name) {
  return {
    name,
    connection: `Edits (${name})`,
    save: (app) => saveServerConnection(app, server, `Edits (${name})`),
    sql: (text) => runSql(server, text),
  };
}

const grid = (page) => page.getByTestId("table-grid");
const cell = (page, row, column) =>
  grid(page).locator(`tbody tr[data-row="${row}"] td`).nth(column);
const pending = (page) => page.getByTestId("pending-changes");

/**
 * Opens the editor of a cell with a double click, types a value and keeps it with Enter;
 * with a name, the open editor is shot first.
 */
async function editCell(page, row, column, text, shot) {
  await cell(page, row, column).dblclick();
  const editor = page.getByTestId("cell-editor");
  await editor.waitFor();
  const field = editor.locator("input, textarea").first();
  await field.fill(text);
  if (shot) await shootBothThemes(page, shot);
  await field.press("Enter");
  await editor.waitFor({ state: "detached" });
}

async function review(page, statements) {
  await pending(page).getByRole("button", { name: "Review" }).click();
  const dialog = page.getByTestId("review-changes");
  await dialog.waitFor();
  await eventually(() => dialog.getByTestId("review-statement").count(), statements);
  return dialog;
}

/** Saves the engine's connection, connects and opens the table, waiting for its `rows` rows. */
async function openTable(app, engine, table, rows) {
  await app.load();
  const { page } = app;
  await engine.save(app);
  await cardOf(page, engine.connection).click();
  await page.getByText(`Connect to ${engine.connection}`).click();
  await openSessionId(page);
  await page.getByTestId("table-list").getByRole("button", { name: table, exact: true }).click();
  await page.getByTestId("rows-range").filter({ hasText: new RegExp(`^Rows 1–${rows} of ${rows}$`) }).waitFor();
  return page;
}

async function editAndConflict(engine) {
  await engine.sql(`DROP TABLE IF EXISTS ${TABLE}`);
  await engine.sql(CREATE);
  await engine.sql(FILL);
  const app = await openApp({ viewport: { width: 1280, height: 760 } });
  try {
    const page = await openTable(app, engine, TABLE, 3);
    await grid(page).locator('th[data-column="id"]').click(); // sorted by id, so rows keep their places
    await eventually(async () => (await columnTexts(page, "id")).join(","), "1,2,3");
    assert.equal(await pending(page).count(), 0, "nothing pending: the viewer looks as before");

    // Columns: # id name qty note.
    await editCell(page, 0, 2, "apple's \"best\"", `edit-${engine.name}-editor`);
    await cell(page, 2, 1).click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByRole("button", { name: "Add row", exact: true }).click();
    await editCell(page, 0, 1, "10");
    await editCell(page, 0, 2, "quince");
    await pending(page).getByText("3 pending changes").waitFor();
    assert.equal(await grid(page).locator('tr[data-pending="new"]').count(), 1);
    assert.equal(await grid(page).locator('tr[data-pending="deleted"]').count(), 1);
    assert.equal(await grid(page).locator("td[data-changed]").count(), 3, "the edited cell and the new row's two");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, `edit-${engine.name}-pending`);

    let dialog = await review(page, 3);
    const statements = await dialog.getByTestId("review-statement").allTextContents();
    assert.match(statements[0], /^DELETE FROM .*edits_\d+.* WHERE .*id.* = 3$/);
    assert.match(statements[1], /^UPDATE .* SET .*name.* = 'apple''s "best"' WHERE .*id.* = 1 AND .*name.* (IS NOT DISTINCT FROM|<=>|IS) 'apple'$/);
    assert.match(statements[2], /^INSERT INTO .* VALUES \(10, 'quince'\)$/);
    await shootBothThemes(page, `edit-${engine.name}-review`);
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.waitFor({ state: "detached" });
    await pending(page).waitFor({ state: "detached" });
    await eventually(async () => (await columnTexts(page, "id")).join(","), "1,2,10");
    assert.equal(
      (await engine.sql(`SELECT id, name FROM ${TABLE} ORDER BY id`)).trim().replace(/\t/g, "|"),
      `1|apple's "best"\n2|pear\n10|quince`,
    );

    // Someone else changes the pear while the user edits it.
    await editCell(page, 1, 3, "6");
    await engine.sql(`UPDATE ${TABLE} SET qty = 50 WHERE id = 2`);
    dialog = await review(page, 1);
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.getByRole("alert").filter({ hasText: "row with id = 2 was changed or deleted by someone else" }).waitFor();
    await shootBothThemes(page, `edit-${engine.name}-conflict`);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await pending(page).getByText("1 pending change").waitFor();
    assert.equal(
      await grid(page).locator('tr[data-row="1"] [data-row-error]').getAttribute("title"),
      "row with id = 2 was changed or deleted by someone else",
    );
    assert.equal((await engine.sql(`SELECT qty FROM ${TABLE} WHERE id = 2`)).trim(), "50", "their change stands");
    await pending(page).getByRole("button", { name: "Discard" }).click();
    await pending(page).waitFor({ state: "detached" });

    // Two rows picked with a click and a Ctrl+click, and both deleted with one Delete.
    await cell(page, 0, 2).click();
    await cell(page, 1, 2).click({ modifiers: ["Control"] });
    await eventually(() => grid(page).locator('tr[aria-selected="true"]').count(), 2);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, `edit-${engine.name}-multiselect`);
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await pending(page).getByText("2 pending changes").waitFor();
    assert.equal(await grid(page).locator('tr[data-pending="deleted"]').count(), 2);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, `edit-${engine.name}-multidelete`);
    dialog = await review(page, 2);
    const deletes = await dialog.getByTestId("review-statement").allTextContents();
    assert.match(deletes[0], /^DELETE FROM .*edits_\d+.* WHERE .*id.* = 1$/);
    assert.match(deletes[1], /^DELETE FROM .*edits_\d+.* WHERE .*id.* = 2$/);
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.waitFor({ state: "detached" });
    await eventually(async () => (await columnTexts(page, "id")).join(","), "10");
    assert.equal((await engine.sql(`SELECT id FROM ${TABLE} ORDER BY id`)).trim(), "10");
  } finally {
    await app.close();
    await engine.sql(`DROP TABLE IF EXISTS ${TABLE}`).catch(() => {});
  }
}

test("SQLite: edit, add, delete, review, apply, and a conflict from a second connection", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-edit-"));
  try {
    await editAndConflict(sqliteEngine(path.join(folder, "edits.db")));
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});

test("SQLite: a table without a primary key is edited by its rowid, which the grid never shows", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-edit-"));
  const engine = sqliteEngine(path.join(folder, "edits.db"));
  const keyless = `keyless_${process.pid}`;
  // The rowids left are 2 and 3: a row's rowid is not its place in the grid.
  await engine.sql(`CREATE TABLE ${keyless} (name TEXT, qty INTEGER); INSERT INTO ${keyless} VALUES ('fig', 1), ('kiwi', 2), ('lime', 3); DELETE FROM ${keyless} WHERE name = 'fig'`);
  const app = await openApp({ viewport: { width: 1280, height: 760 } });
  try {
    const page = await openTable(app, engine, keyless, 2);
    assert.equal(await page.getByTestId("row-counts").textContent(), "2 of 2 rows · 2 cols");
    assert.deepEqual(await grid(page).locator("th[data-column]").evaluateAll((ths) => ths.map((th) => th.dataset.column)), ["name", "qty"]);
    assert.equal(await page.getByTestId("edit-toolbar").getAttribute("title"), null, "the table can be edited");

    // Columns: # name qty.
    await editCell(page, 1, 2, "30");
    const dialog = await review(page, 1);
    const [statement] = await dialog.getByTestId("review-statement").allTextContents();
    assert.match(statement, /^UPDATE "keyless_\d+" SET "qty" = 30 WHERE "rowid" = 3 AND "qty" IS 3$/);
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.waitFor({ state: "detached" });
    await pending(page).waitFor({ state: "detached" });
    await eventually(async () => (await columnTexts(page, "qty")).join(","), "2,30");
    assert.equal((await engine.sql(`SELECT rowid, name, qty FROM ${keyless} ORDER BY rowid`)).trim(), "2|kiwi|2\n3|lime|30");
  } finally {
    await app.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test("PostgreSQL: edit, add, delete, review, apply, and a conflict", { skip: !postgres && "no PostgreSQL test server" }, () =>
  editAndConflict(serverEngine(postgres, "postgres")),
);

test("MariaDB: edit, add, delete, review, apply, and a conflict", { skip: !mariadb && "no MariaDB test server" }, () =>
  editAndConflict(serverEngine(mariadb, "mariadb")),
);
