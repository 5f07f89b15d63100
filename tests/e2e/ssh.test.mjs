// Connections through an SSH server, against the sshd that scripts/test-db-servers.sh
// starts beside the test databases: the form's Test shows the server's host key to trust,
// the trusted key is saved with the connection, sessions browse through the tunnel, and a
// server whose key no longer matches is refused with both fingerprints.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  cardOf,
  eventually,
  openAddForm,
  openApp,
  openConnectionsOf,
  openSessionId,
  ownDatabase,
  runSql,
  shootBothThemes,
  testServer,
} from "./support.mjs";

const postgres = await ownDatabase(testServer("postgres"), "ssh");
const mariadb = await ownDatabase(testServer("mysql"), "ssh");

function sshServer() {
  const env = process.env;
  if (!env.VELTRANO_TEST_SSH_HOST) {
    if (env.VELTRANO_TEST_SERVERS_REQUIRED && env.VELTRANO_TEST_SERVERS_REQUIRED !== "0") {
      throw new Error("this run requires the test servers, but VELTRANO_TEST_SSH_HOST is not set");
    }
    return null;
  }
  return {
    host: env.VELTRANO_TEST_SSH_HOST,
    port: env.VELTRANO_TEST_SSH_PORT,
    user: env.VELTRANO_TEST_SSH_USER,
    password: env.VELTRANO_TEST_SSH_PASSWORD,
    lockedKey: env.VELTRANO_TEST_SSH_LOCKED_KEY,
    passphrase: env.VELTRANO_TEST_SSH_PASSPHRASE,
    hostKey: env.VELTRANO_TEST_SSH_HOST_KEY,
  };
}
const ssh = sshServer();

/** Fills the database part and the SSH server's address and user. */
async function fillThroughSsh(form, name, server) {
  await form.field("Connection Name*").fill(name);
  if (server.kind === "mysql") await form.button("MySQL").click();
  await form.field("Host*").fill(server.host);
  await form.field("Port").fill(String(server.port));
  await form.field("Database*").fill(server.database);
  await form.field("Username").fill(server.user);
  await form.field("Password").fill(server.password);
  await form.form.getByRole("switch", { name: "SSH tunnel" }).click();
  await form.field("SSH Host*").fill(ssh.host);
  await form.field("SSH Port").fill(String(ssh.port));
  await form.field("SSH User*").fill(ssh.user);
}

/** Tests once to meet the unknown key, checks its fingerprint and trusts it; the test then passes. */
async function trustHostKey(page, form, shots) {
  await form.button("Test Connection").click();
  const fingerprint = form.form.getByTestId("ssh-fingerprint");
  await fingerprint.waitFor();
  assert.equal(await fingerprint.textContent(), ssh.hostKey);
  assert.equal(await form.button("Add Connection").isDisabled(), true, "an untrusted key saves nothing");
  if (shots) {
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "ssh-host-key-unknown");
  }
  await form.button("Trust this key").click();
  await form.outcome().getByText("Connection test successful!").waitFor();
  assert.match(await form.form.getByTestId("ssh-trusted-key").textContent(), new RegExp(ssh.hostKey.replace(/[+/]/g, "\\$&")));
}

test("PostgreSQL through SSH with a locked key: trust the host key, connect and browse", { skip: !(postgres && ssh) && "no test servers" }, async () => {
  await runSql(postgres, "CREATE TABLE tunnelled_orders (id int PRIMARY KEY, item text); INSERT INTO tunnelled_orders VALUES (1, 'through the bastion'), (2, 'second')");
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await fillThroughSsh(form, "Orders via bastion", postgres);
    await form.button("Private Key").click();
    await form.field("Private Key File*").fill(ssh.lockedKey);
    await form.field("Passphrase").fill(ssh.passphrase);
    await trustHostKey(page, form, true);
    // With the key trusted, a wrong passphrase is the next thing the test can meet.
    await form.field("Passphrase").fill("not the passphrase");
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test failed").waitFor();
    assert.match(await form.outcome().textContent(), /wrong passphrase, or not a private key/);
    await form.field("Passphrase").fill(ssh.passphrase);
    await form.button("Test Connection").click();
    await form.outcome().getByText("Connection test successful!").waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "ssh-form-passed");
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });
    const log = app.server.stderr();
    assert.ok(!log.includes(ssh.passphrase), "the passphrase never reaches the log");
    assert.ok(!log.includes(postgres.password), "the password never reaches the log");

    const card = cardOf(page, "Orders via bastion");
    await card.click();
    await page.getByText("Connect to Orders via bastion").click();
    await openSessionId(page);
    await page.getByTestId("table-list").getByRole("button", { name: "tunnelled_orders", exact: true }).click();
    await page.getByTestId("table-grid").getByText("through the bastion").waitFor();
    assert.equal(await page.getByTestId("table-grid").locator("tbody tr").count(), 2);
    assert.match(app.server.stderr(), /\[SSH\] forwarding 127\.0\.0\.1:\d+ to /);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "ssh-browse");
    await page.getByTitle("Back to connections").click();
    assert.equal(await eventually(() => openConnectionsOf(postgres), 0), 0, "leaving closed the session and its tunnel");
  } finally {
    await app.close();
  }
});

test("MariaDB through SSH by password; a changed host key is refused naming both keys", { skip: !(mariadb && ssh) && "no test servers" }, async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const form = await openAddForm(page);
    await fillThroughSsh(form, "Shop via bastion", mariadb);
    await form.field("SSH Password").fill(ssh.password);
    await trustHostKey(page, form, false);
    await form.button("Add Connection").click();
    await form.form.waitFor({ state: "detached" });
    assert.ok(!app.server.stderr().includes(ssh.password), "the SSH password never reaches the log");

    await cardOf(page, "Shop via bastion").click();
    await page.getByText("Connect to Shop via bastion").click();
    await openSessionId(page);
    assert.ok((await openConnectionsOf(mariadb)) >= 1, "the session holds a connection");
    await page.getByTitle("Back to connections").click();
    assert.equal(await eventually(() => openConnectionsOf(mariadb), 0), 0, "leaving closed the session");

    // The server's key is not the one trusted any more (as after a reinstall, or an attacker
    // in between): connecting is refused, and the message names both keys.
    const stale = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    await page.evaluate(async (trusted) => {
      const app = window.veltranoBindings.app.App;
      const [saved] = (await app.ListConnections()).filter((c) => c.name === "Shop via bastion");
      await app.UpdateConnection(saved.id, { ...saved, sshHostKey: trusted }, "", true);
    }, stale);
    await app.reload();
    await cardOf(page, "Shop via bastion").click();
    await page.getByText("Connect to Shop via bastion").click();
    const failure = page.getByTestId("connect-failure");
    await failure.waitFor();
    const text = await failure.textContent();
    assert.match(text, /REMOTE HOST IDENTIFICATION HAS CHANGED/);
    assert.ok(text.includes(ssh.hostKey) && text.includes(stale), text);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "ssh-host-key-changed");
  } finally {
    await app.close();
  }
});
