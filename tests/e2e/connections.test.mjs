// The connections page and form against the real backend: SQLite files are tested by the
// backend (a missing one fails unless the user asks for a new file), PostgreSQL and MariaDB
// are tested, saved, edited, connected to and deleted against the test servers that
// scripts/test-db-servers.sh started.
import assert from "node:assert/strict";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  cardOf,
  eventually,
  formOf,
  openAddForm,
  openApp,
  openConnectionsOf,
  openSessionId,
  ownDatabase,
  shootBothThemes,
  testServer,
} from "./support.mjs";

// Databases of this file's own: the checks below count the connections left open in them,
// while other test files use the same servers.
const postgres = await ownDatabase(testServer("postgres"), "connections");
const mariadb = await ownDatabase(testServer("mysql"), "connections");

/** Saves a connection straight through the bound method, then shows it in the list. */
async function saveThroughBridge(app, input) {
  await app.page.evaluate((record) => window.veltranoBindings.app.App.CreateConnection(record, ""), input);
  await app.reload();
}

test("SQLite: a missing file fails its test and is not made, unless the user asks for a new file", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-sqlite-"));
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "connection-form");

    await form.button("SQLite").click();
    await form.field("Connection Name*").fill("Scratch");
    // The web mode cannot hand the page a path: no file chooser is offered there.
    assert.equal(await form.form.getByRole("button", { name: /Browse/ }).count(), 0);
    const file = path.join(folder, "scratch.db");
    await form.field("File Path*").fill(file);
    assert.equal(await form.button("Add Connection").isDisabled(), true, "Save waits for a test");
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test failed").waitFor();
    assert.match(await form.outcome().textContent(), new RegExp(`database file not found: ${file.replace(/[.]/g, "\\.")}`));
    assert.equal(await form.button("Add Connection").isDisabled(), true);
    await assert.rejects(stat(file), "a failed test leaves no file behind");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-8-sqlite-missing");

    await form.form.getByLabel("Create a new database file").check();
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test successful!").waitFor();
    assert.ok((await stat(file)).isFile(), "the test made the file the user asked for");
    await shootBothThemes(page, "trust-8-sqlite-created");
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });

    const card = cardOf(page, "Scratch");
    await card.waitFor();
    assert.equal(await page.getByTestId("saved-count").textContent(), "2 saved connections");
    assert.match(await card.textContent(), /scratch\.db/);

    // Moved away, the saved file is not made again: the workspace says which file is gone.
    await rm(file);
    await card.click();
    await page.getByText("Connect to Scratch").click();
    const failure = page.getByTestId("connect-failure");
    await failure.waitFor();
    assert.match(await failure.textContent(), /database file not found/);
    await assert.rejects(stat(file), "connecting did not make the file again");
  } finally {
    await app.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test("Read-only: the form's switch saves a read-only connection, its card shows the pill after a reload, and editing turns it off", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-readonly-"));
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await form.button("SQLite").click();
    await form.field("Connection Name*").fill("Reports");
    await form.field("File Path*").fill(path.join(folder, "reports.db"));
    await form.form.getByLabel("Create a new database file").check();
    const readOnly = form.form.getByRole("switch", { name: "Read-only" });
    assert.equal(await readOnly.getAttribute("aria-checked"), "false", "a new connection starts writable");
    await readOnly.click();
    assert.equal(await readOnly.getAttribute("aria-checked"), "true");
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test successful!").waitFor();
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });

    // What the card shows after a reload comes from the store, not from the form.
    await app.reload();
    const card = cardOf(page, "Reports");
    await card.getByText("Read-only", { exact: true }).waitFor();
    assert.equal(await cardOf(page, "Sample Store (SQLite)").getByText("Read-only", { exact: true }).count(), 0);
    await card.click();
    await page.getByTestId("connection-preview").getByText("Read-only", { exact: true }).waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "connection-card-read-only");

    await card.hover();
    await card.getByRole("button", { name: "Edit", exact: true }).click();
    const edit = formOf(page);
    await edit.form.waitFor();
    const editSwitch = edit.form.getByRole("switch", { name: "Read-only" });
    assert.equal(await editSwitch.getAttribute("aria-checked"), "true");
    await editSwitch.click();
    await edit.button("Test Connection").click();
    await edit.outcome().getByText("Connection test successful!").waitFor();
    await edit.button("Save Changes").click();
    await edit.form.waitFor({ state: "detached" });
    await app.reload();
    await cardOf(page, "Reports").waitFor();
    assert.equal(await cardOf(page, "Reports").getByText("Read-only", { exact: true }).count(), 0);
  } finally {
    await app.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test("PostgreSQL: a wrong password fails the test, the right one passes; edit, connect and delete", { skip: !postgres && "no PostgreSQL test server" }, async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await form.field("Connection Name*").fill("Orders");
    await form.button("Staging").click();
    await form.field("Host*").fill(postgres.host);
    await form.field("Port").fill(String(postgres.port));
    await form.field("Database*").fill(postgres.database);
    await form.field("Username").fill(postgres.user);
    await form.field("Password").fill("not the password");
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test failed").waitFor();
    // The engine's own words, so the user knows it was the password, and not the password.
    const failed = await form.outcome().textContent();
    assert.match(failed, new RegExp(`password authentication failed for user "${postgres.user}"`));
    assert.ok(!failed.includes("not the password"), failed);
    assert.equal(await form.button("Add Connection").isDisabled(), true);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "connection-form-failed");

    await form.field("Password").fill(postgres.password);
    assert.equal(await form.outcome().count(), 1, "the failure stays until the next test");
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test successful!").waitFor();
    await shootBothThemes(page, "connection-form-passed");
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });

    const card = cardOf(page, "Orders");
    await card.waitFor();
    assert.equal(await card.getByText("Staging", { exact: true }).count(), 1);
    assert.match(await card.textContent(), new RegExp(`${postgres.host}:${postgres.port}`));
    assert.ok(!app.server.stderr().includes(postgres.password), "the password never reaches the log");

    // Edit: the form starts with the saved values and no password. The empty field keeps
    // the saved password: the test passes with it, and a rename needs no test at all.
    await card.hover();
    await card.getByRole("button", { name: "Edit" }).click();
    const edit = formOf(page);
    await edit.form.getByText("Edit Connection").waitFor();
    assert.equal(await edit.field("Host*").inputValue(), postgres.host);
    assert.equal(await edit.field("Password").inputValue(), "");
    await edit.form.getByText("Leave empty to keep the saved password").waitFor();
    assert.equal(await edit.button("Save Changes").isDisabled(), false, "unchanged, it needs no test");
    await edit.button("Test Connection").click();
    await edit.outcome().getByText("Connection test successful!").waitFor();
    await edit.field("Connection Name*").fill("Orders (primary)");
    await edit.button("Save Changes").click();
    await edit.form.waitFor({ state: "detached" });
    const renamed = cardOf(page, "Orders (primary)");
    await renamed.waitFor();

    // The tests left no connection open; the saved, encrypted password opens a session,
    // and leaving the page closes it on the server too.
    assert.equal(await eventually(() => openConnectionsOf(postgres), 0), 0, "the tests closed their connections");
    await renamed.click();
    await page.getByText("Connect to Orders (primary)").click();
    await openSessionId(page);
    assert.ok((await openConnectionsOf(postgres)) >= 1, "the session holds a connection");
    await page.getByTitle("Back to connections").click();
    assert.equal(await eventually(() => openConnectionsOf(postgres), 0), 0, "leaving closed the session");

    await cardOf(page, "Orders (primary)").click();
    await page.getByTestId("connection-preview").getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByTestId("delete-connection-dialog");
    await confirm.getByText("Delete “Orders (primary)”?").waitFor();
    await confirm.getByRole("button", { name: "Delete", exact: true }).click();
    // The list reloads after the delete (showing "Loading…" meanwhile), so wait for its end.
    await page.getByTestId("saved-count").filter({ hasText: /^1 saved connection$/ }).waitFor();
    assert.equal(await cardOf(page, "Orders (primary)").count(), 0);
    assert.equal(await page.getByTestId("connection-preview").count(), 0);
  } finally {
    await app.close();
  }
});

test("MariaDB: a connection added through a connection string", { skip: !mariadb && "no MariaDB test server" }, async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await form.field("Connection Name*").fill("Shop (MariaDB)");
    await form.button("MySQL").click();
    assert.equal(await form.field("Port").inputValue(), "3306");
    await form.button("Connection String").click();
    const url = mariadb.url();
    await form.field("Connection String*").fill(url);
    assert.equal(await form.field("Connection String*").getAttribute("type"), "password");
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test successful!").waitFor();
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });

    const card = cardOf(page, "Shop (MariaDB)");
    await card.click();
    assert.equal(await page.getByTestId("connection-summary").textContent(), "Connection string · No SSL");
    await page.getByText("Connect to Shop (MariaDB)").click();
    await openSessionId(page);
    assert.ok((await openConnectionsOf(mariadb)) >= 1, "the session holds a connection");
    await page.getByTitle("Back to connections").click();
    assert.equal(await eventually(() => openConnectionsOf(mariadb), 0), 0, "leaving closed the session");
    assert.ok(!app.server.stderr().includes(mariadb.password), "the password never reaches the log");
  } finally {
    await app.close();
  }
});

test("a connect that fails shows why in the sidebar, with Retry and Edit connection; back leads to the connections page", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    // A server address where nothing listens.
    await saveThroughBridge(app, { name: "Gone", type: "postgres", host: "127.0.0.1", port: 1, database: "nothing", username: "nobody" });
    await cardOf(page, "Gone").click();
    await page.getByText("Connect to Gone").click();
    await page.getByTestId("status-menu").getByText("Connection error").waitFor();
    assert.equal(await page.getByTestId("workspace").getAttribute("data-session-id"), "");
    assert.match(app.server.stderr(), /CreateSession: adapter error: /);
    const failure = page.getByTestId("connect-failure");
    await failure.waitFor();
    assert.match(await failure.textContent(), /Connection refused/);
    assert.equal(await page.getByTestId("sidebar").getByLabel("Loading").count(), 0, "the spinner stopped");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "connect-failed");
    await shootBothThemes(page, "trust-8-connect-failed");

    const tries = () => (app.server.stderr().match(/CreateSession: connectionId=/g) ?? []).length;
    const before = tries();
    await failure.getByRole("button", { name: "Retry", exact: true }).click();
    await eventually(() => tries(), before + 1);
    await failure.getByRole("button", { name: "Edit connection", exact: true }).click();
    const edit = formOf(page);
    await edit.form.getByText("Edit Connection").waitFor();
    assert.equal(await edit.field("Port").inputValue(), "1");
    await edit.button("Cancel").click();
    await edit.form.waitFor({ state: "detached" });

    await page.getByTitle("Back to connections").click();
    await cardOf(page, "Gone").waitFor();
  } finally {
    await app.close();
  }
});

test("deleting asks first, naming the connection; a Production one only once its name is typed", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    await saveThroughBridge(app, { name: "Billing", type: "postgres", host: "db", database: "billing", metadata: '{"envLabel":"production"}' });
    const card = cardOf(page, "Billing");
    await card.hover();
    await card.getByRole("button", { name: "Delete" }).click();
    const dialog = page.getByTestId("delete-connection-dialog");
    await dialog.getByText("Delete “Billing”?").waitFor();
    const remove = dialog.getByRole("button", { name: "Delete", exact: true });
    assert.equal(await remove.isDisabled(), true);
    await dialog.getByLabel(/Type Billing to confirm/).fill("billing");
    assert.equal(await remove.isDisabled(), true, "the name must match exactly");
    await dialog.getByLabel(/Type Billing to confirm/).fill("Billing");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-8-delete-production");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("saved-count").textContent(), "2 saved connections", "cancel deletes nothing");

    await card.hover();
    await card.getByRole("button", { name: "Delete" }).click();
    await dialog.getByLabel(/Type Billing to confirm/).fill("Billing");
    await dialog.getByLabel(/Type Billing to confirm/).press("Enter");
    await page.getByTestId("saved-count").filter({ hasText: /^1 saved connection$/ }).waitFor();
    assert.equal(await cardOf(page, "Billing").count(), 0);
  } finally {
    await app.close();
  }
});
