// Encrypted connections from the form, against the test servers' TLS with certificates made
// for the run: a TLS mode and a CA file are chosen, the test refuses a CA that did not sign
// the server's certificate and a host the certificate does not name, and passes, saves and
// connects with the right ones.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import {
  cardOf,
  eventually,
  formOf,
  openAddForm,
  openApp,
  openSessionId,
  ownDatabase,
  runSql,
  shootBothThemes,
  testServer,
} from "./support.mjs";

const tlsDir = process.env.VELTRANO_TEST_TLS_DIR;
const otherHost = process.env.VELTRANO_TEST_TLS_OTHER_HOST;
const postgres = tlsDir ? await ownDatabase(testServer("postgres"), "tls") : null;
const mariadb = tlsDir ? testServer("mysql") : null;

async function fillServer(form, server, name) {
  await form.field("Connection Name*").fill(name);
  await form.field("Host*").fill(server.host);
  await form.field("Port").fill(String(server.port));
  await form.field("Database*").fill(server.database);
  await form.field("Username").fill(server.user);
  await form.field("Password").fill(server.password);
}

async function testFails(form, pattern) {
  await form.button("Test Connection").click();
  await form.outcome().getByText("Connection test failed").waitFor();
  const text = await form.outcome().textContent();
  assert.match(text, pattern);
  // The reason stands at the dialog's foot: in view for the screenshots.
  await form.outcome().scrollIntoViewIfNeeded();
  return text;
}

async function testPasses(form) {
  await form.button("Test Connection").click();
  await form.outcome().getByText("Connection test successful!").waitFor();
}

/** The program's encrypted sessions in the file's own database (psql's own is left out). */
function encryptedSessions(server) {
  return runSql(
    server,
    "SELECT count(*) FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid) WHERE s.ssl AND a.usename = current_user " +
      "AND a.datname = current_database() AND a.pid <> pg_backend_pid()",
  ).then((out) => Number(out.trim()));
}

test("PostgreSQL verify-full: a wrong CA is refused, the right one passes, saves and connects encrypted", { skip: !postgres && "no PostgreSQL TLS test server" }, async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await fillServer(form, postgres, "Orders (TLS)");
    assert.equal(await form.field("CA certificate file").count(), 0, "nothing new shows until SSL is on");
    await form.form.getByLabel("Use SSL connection").check();
    for (const mode of ["disable", "require", "verify-ca", "verify-full"]) {
      assert.equal(await form.button(mode).count(), 1, mode);
    }
    assert.equal(await form.button("require").getAttribute("aria-pressed"), "true", "the switch alone means require");
    await form.button("verify-full").click();
    await form.field("CA certificate file").fill(path.join(tlsDir, "wrong-ca.crt"));
    await testFails(form, /certificate verify failed/);
    assert.equal(await form.button("Add Connection").isDisabled(), true);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "tls-wrong-ca");

    // A file that is not there is named, before any connection is tried.
    const missing = path.join(tlsDir, "missing-ca.crt");
    await form.field("CA certificate file").fill(missing);
    await testFails(form, new RegExp(`CA certificate file "${missing.replace(/[.]/g, "\\.")}": no such file or directory`));

    await form.field("CA certificate file").fill(path.join(tlsDir, "ca.crt"));
    await testPasses(form);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "tls-form");
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });

    // After a reload the form shows what the store kept.
    await app.reload();
    const card = cardOf(page, "Orders (TLS)");
    await card.hover();
    await card.getByRole("button", { name: "Edit" }).click();
    const edit = formOf(page);
    await edit.form.getByText("Edit Connection").waitFor();
    assert.equal(await edit.button("verify-full").getAttribute("aria-pressed"), "true");
    assert.equal(await edit.field("CA certificate file").inputValue(), path.join(tlsDir, "ca.crt"));
    await edit.form.getByRole("button", { name: "Cancel" }).click();
    await edit.form.waitFor({ state: "detached" });

    await cardOf(page, "Orders (TLS)").click();
    await page.getByText("Connect to Orders (TLS)").click();
    await openSessionId(page);
    assert.ok((await eventually(() => encryptedSessions(postgres), 1)) >= 1, "the session's connection is encrypted");
    await shootBothThemes(page, "tls-connected");
  } finally {
    await app.close();
  }
});

test("MariaDB verify identity: a host the certificate does not name is refused; verify CA lets it through", { skip: !(mariadb && otherHost) && "no MariaDB TLS test server" }, async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await form.button("MySQL").click();
    await fillServer(form, { ...mariadb, host: otherHost }, "Shop (TLS)");
    await form.form.getByLabel("Use SSL connection").check();
    for (const mode of ["off", "required", "verify CA", "verify identity"]) {
      assert.equal(await form.button(mode).count(), 1, mode);
    }
    assert.equal(await form.button("verify identity").getAttribute("aria-pressed"), "true");
    await form.field("CA certificate file").fill(path.join(tlsDir, "ca.crt"));
    await testFails(form, /Validation of SSL server certificate failed/);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "tls-mysql-host-mismatch");

    await form.button("verify CA").click();
    await testPasses(form);

    await form.field("Host*").fill(mariadb.host);
    await form.button("verify identity").click();
    await testPasses(form);
    await shootBothThemes(page, "tls-mysql-passed");
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });
    await cardOf(page, "Shop (TLS)").click();
    await page.getByText("Connect to Shop (TLS)").click();
    await openSessionId(page);
  } finally {
    await app.close();
  }
});
