// Shared pieces of the end-to-end tests: the web-mode server under a throwaway HOME,
// Debian's Chromium driven by playwright-core, screenshots in both themes, and the test
// database servers that scripts/test-db-servers.sh starts.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after } from "node:test";
import { promisify } from "node:util";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));

/** Where the screenshots go; they are test artifacts, looked at by people. */
export const SHOTS_DIR = path.resolve(here, "../../build/e2e-shots");

// Generous bounds that only keep a broken build from hanging the suite; nothing is measured.
export const STARTUP_LIMIT_MS = 30_000;

const CHROMIUM_PATH = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Rejects with `message` if `promise` has not settled within `ms`. */
export function within(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/**
 * Starts a web-mode executable (veltrano-web or veltrano-testhost) with HOME in a fresh
 * temporary folder (or in `home`, which the caller then owns and removes) and waits for its
 * first stdout line, the page's URL with the token.
 * The returned object's stderr() gives everything the process logged so far, for failure
 * messages; stop() sends SIGTERM and resolves with the exit code and signal.
 */
export async function startWebServer(bin, args = [], { home: givenHome } = {}) {
  const home = givenHome ?? (await mkdtemp(path.join(tmpdir(), "veltrano-e2e-home-")));
  const child = spawn(bin, args, {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => {
    child.once("exit", (code, signal) => resolve({ code, signal }));
  });
  // "close" comes after stdout has been read to its end, so a line printed just before an
  // early exit is still seen.
  const closed = new Promise((resolve) => {
    child.once("close", (code, signal) => resolve({ code, signal }));
  });
  const spawnFailed = new Promise((_, reject) => child.once("error", reject));

  const server = {
    home,
    child,
    url: "",
    stderr: () => stderr,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
      }
      return within(exited, STARTUP_LIMIT_MS, `${bin} did not exit after SIGTERM\n${stderr}`);
    },
    async cleanUp() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGKILL");
        await exited;
      }
      if (!givenHome) await rm(home, { recursive: true, force: true });
    },
  };

  const lines = createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve, reject) => {
    lines.once("line", resolve);
    closed.then(({ code, signal }) =>
      reject(new Error(`${bin} exited (code ${code}, signal ${signal}) before printing its URL\n${stderr}`)),
    );
  });
  try {
    server.url = (
      await within(Promise.race([firstLine, spawnFailed]), STARTUP_LIMIT_MS, `${bin} printed no URL`)
    ).trim();
  } catch (error) {
    await server.cleanUp();
    throw error;
  }
  // Keep draining stdout so the server never blocks on a full pipe.
  lines.on("line", () => {});
  return server;
}

// One headless Chromium per test file, started when a test first needs it and closed after
// the file's last test. Launching the browser was a good part of every test's time; each test
// still gets a context of its own, as empty as a new profile (storage, cookies, cache).
let sharedBrowser;
after(async () => {
  if (sharedBrowser) await (await sharedBrowser).close();
});

function browserOfThisFile() {
  sharedBrowser ??= chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  // A launch that failed is tried again by the next test rather than failing every one.
  sharedBrowser.catch(() => {
    sharedBrowser = undefined;
  });
  return sharedBrowser;
}

/**
 * A new, empty browser context (what a new profile would be) in this file's headless
 * Chromium. close() ends the context.
 */
export async function launchChromium() {
  const browser = await browserOfThisFile();
  const context = await browser.newContext();
  return {
    context,
    async close() {
      await context.close();
    },
  };
}

/** Resolves when the page logs exactly `text` to its console (registered before navigation). */
export function consoleLine(page, text) {
  return new Promise((resolve) => {
    const listener = (message) => {
      if (message.text() === text) {
        page.off("console", listener);
        resolve();
      }
    };
    page.on("console", listener);
  });
}

/** The executable the tests run against: the test host, else the plain web mode. */
export function webBinary() {
  const bin = process.env.VELTRANO_TESTHOST_BIN || process.env.VELTRANO_WEB_BIN;
  if (!bin) {
    throw new Error("VELTRANO_TESTHOST_BIN (or VELTRANO_WEB_BIN) must name a web-mode executable");
  }
  return bin;
}

/**
 * One test's whole world: a fresh server under a fresh HOME and a fresh Chromium showing its
 * page, with the connections list on screen. `explain()` gives the page's console and the
 * server's log for failure messages; `close()` ends both and removes their folders.
 */
export async function openApp({ bin = webBinary(), args = [], viewport = { width: 1280, height: 800 }, home } = {}) {
  const server = await startWebServer(bin, args, { home });
  let browser;
  try {
    browser = await launchChromium();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.setViewportSize(viewport);
    const pageLog = [];
    page.on("console", (message) => pageLog.push(`${message.type()}: ${message.text()}`));
    page.on("pageerror", (error) => pageLog.push(`pageerror: ${error.message}`));
    const explain = () => `page console:\n${pageLog.join("\n")}\nserver log:\n${server.stderr()}`;
    const app = {
      server,
      page,
      pageLog,
      explain,
      /** Loads the page (again) and waits until the connections list has been painted. */
      async load() {
        const shown = consoleLinePrefix(page, "[Veltrano] connections list shown:");
        await page.goto(server.url);
        await within(shown, STARTUP_LIMIT_MS, `the connections list never showed\n${explain()}`);
      },
      async reload() {
        const shown = consoleLinePrefix(page, "[Veltrano] connections list shown:");
        await page.reload();
        await within(shown, STARTUP_LIMIT_MS, `the connections list never showed after a reload\n${explain()}`);
      },
      async close() {
        await browser?.close();
        browser = undefined;
        await server.cleanUp();
      },
    };
    return app;
  } catch (error) {
    await browser?.close();
    await server.cleanUp();
    throw error;
  }
}

/** Resolves when the page logs a line that begins with `prefix` (registered before it may come). */
export function consoleLinePrefix(page, prefix) {
  return new Promise((resolve) => {
    const listener = (message) => {
      if (message.text().startsWith(prefix)) {
        page.off("console", listener);
        resolve(message.text());
      }
    };
    page.on("console", listener);
  });
}

/**
 * Saves `NAME-light.png` and `NAME-dark.png` of what the page shows now. The dark one is
 * taken with the root's `dark` class switched on, which is all the theme does to the page;
 * the class is put back as it was afterwards.
 */
export async function shootBothThemes(page, name) {
  await mkdir(SHOTS_DIR, { recursive: true });
  const wasDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  for (const theme of ["light", "dark"]) {
    await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
    // Finite animations (fade-ins, the dialog's zoom) are fast-forwarded to their end state.
    await page.screenshot({ path: path.join(SHOTS_DIR, `${name}-${theme}.png`), animations: "disabled" });
  }
  await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), wasDark);
}

// ---- the connection form ----------------------------------------------------------------

/** The connection form of `page`, with a helper per field by its label. */
export function formOf(page) {
  const form = page.getByTestId("connection-form");
  return {
    form,
    field: (label) => form.getByLabel(label, { exact: true }),
    button: (name) => form.getByRole("button", { name, exact: true }),
    outcome: () => form.getByTestId("test-outcome"),
  };
}

/** Opens the form for a new connection. */
export async function openAddForm(page) {
  await page.getByRole("button", { name: "Add connection", exact: true }).click();
  const form = formOf(page);
  await form.form.waitFor();
  return form;
}

// ---- the test database servers ----------------------------------------------------------

/**
 * The PostgreSQL or MariaDB test server that scripts/test-db-servers.sh exported, or null when
 * it was not started (the tests that need it skip then). scripts/test.sh starts the servers
 * and sets VELTRANO_TEST_SERVERS_REQUIRED: there a missing server fails the file instead.
 */
export function testServer(kind) {
  const prefix = kind === "postgres" ? "VELTRANO_TEST_PG_" : "VELTRANO_TEST_MYSQL_";
  const env = (name) => process.env[prefix + name];
  if (!env("HOST") || !env("PORT")) {
    const required = process.env.VELTRANO_TEST_SERVERS_REQUIRED;
    if (required && required !== "0") {
      throw new Error(`this run requires the test servers, but ${prefix}HOST and ${prefix}PORT are not set`);
    }
    return null;
  }
  return {
    kind,
    host: env("HOST"),
    port: Number(env("PORT")),
    user: env("USER"),
    password: env("PASSWORD"),
    database: env("DB"),
    /** The connection-string form the program reads, the user and password percent-encoded. */
    url() {
      const scheme = kind === "postgres" ? "postgres" : "mysql";
      const auth = `${encodeURIComponent(this.user)}:${encodeURIComponent(this.password)}`;
      return `${scheme}://${auth}@${this.host}:${this.port}/${this.database}`;
    },
  };
}

const run = promisify(execFile);

/** Runs SQL on a test server as its test user, through the server's own command-line client. */
export async function runSql(server, sql) {
  if (server.kind === "postgres") {
    const { stdout } = await run(
      "psql",
      ["-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h", server.host, "-p", String(server.port), "-U", server.user,
        "-d", server.database, "-c", sql],
      { env: { ...process.env, PGPASSWORD: server.password } },
    );
    return stdout;
  }
  const { stdout } = await run(
    "mariadb",
    ["--batch", "--skip-column-names", "-h", server.host, "-P", String(server.port), "-u", server.user,
      server.database, "-e", sql],
    { env: { ...process.env, MYSQL_PWD: server.password } },
  );
  return stdout;
}

/**
 * How many connections the test user has open to the server's database, besides the one
 * asking. Shows whether the program's sessions and tests leave connections behind; counted in
 * one database so that other test files using the server at the same time do not count.
 */
export async function openConnectionsOf(server) {
  const sql =
    server.kind === "postgres"
      ? `SELECT count(*) FROM pg_stat_activity WHERE usename = current_user AND datname = current_database() AND pid <> pg_backend_pid()`
      : `SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = SUBSTRING_INDEX(CURRENT_USER(), '@', 1) AND DB = DATABASE() AND ID <> CONNECTION_ID()`;
  return Number((await runSql(server, sql)).trim());
}

/** Runs SQL on a test server as its administrator, in the server's own database. */
async function runAdminSql(server, sql) {
  if (server.kind === "postgres") {
    const admin = {
      ...server,
      user: process.env.VELTRANO_TEST_PG_SUPERUSER,
      password: process.env.VELTRANO_TEST_PG_SUPERPASSWORD,
    };
    return runSql(admin, sql);
  }
  const admin = {
    ...server,
    user: process.env.VELTRANO_TEST_MYSQL_ROOT_USER,
    password: process.env.VELTRANO_TEST_MYSQL_ROOT_PASSWORD,
  };
  return runSql(admin, sql);
}

/**
 * The test server (or null) with a database of this test file's own, which the test user may
 * use fully: for checks that count what is open in it while other files use the server too.
 * The database is dropped after the file's last test.
 */
export async function ownDatabase(server, tag) {
  if (!server) return null;
  const name = `${server.database}_${tag}_${process.pid}`;
  if (server.kind === "postgres") {
    await runAdminSql(server, `CREATE DATABASE ${name} OWNER ${server.user}`);
  } else {
    await runAdminSql(server, `CREATE DATABASE ${name}; GRANT ALL PRIVILEGES ON ${name}.* TO '${server.user}'@'%'`);
  }
  after(async () => {
    await runAdminSql(server, server.kind === "postgres" ? `DROP DATABASE ${name} WITH (FORCE)` : `DROP DATABASE ${name}`);
  });
  return { ...server, database: name };
}

/** The texts of one column's cells on the shown page, top to bottom. */
export function columnTexts(page, column) {
  return page.evaluate((name) => {
    const grid = document.querySelector('[data-testid="table-grid"]');
    const headers = [...grid.querySelectorAll("thead th")];
    const index = headers.findIndex((th) => th.dataset.column === name);
    return [...grid.querySelectorAll("tbody tr")].map((tr) => tr.children[index].textContent);
  }, column);
}

/** Polls `read` until it gives `expected` or `ms` pass; resolves with the last value read. */
export async function eventually(read, expected, ms = 10_000) {
  const deadline = Date.now() + ms;
  let value = await read();
  while (value !== expected && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    value = await read();
  }
  return value;
}

/**
 * Waits until the workspace holds an open session and resolves with the session's id.
 */
export async function openSessionId(page) {
  const workspace = page.locator('[data-testid="workspace"]:not([data-session-id=""])');
  await workspace.waitFor();
  return workspace.getAttribute("data-session-id");
}

/** Saves a connection to a test server through the bound method and reloads the list. */
export async function saveServerConnection(app, server, name) {
  await app.page.evaluate(
    ([input, password]) => window.veltranoBindings.app.App.CreateConnection(input, password),
    [
      { name, type: server.kind, host: server.host, port: server.port, database: server.database, username: server.user },
      server.password,
    ],
  );
  await app.reload();
}

/** The card of the saved connection named `name` in the connections list. */
export function cardOf(page, name) {
  return page.getByTestId("connection-list").getByRole("button", { name, exact: true });
}

/**
 * Starts the stand-in model provider (VELTRANO_FAKEPROVIDER_BIN; tests/fakeprovider/README.md)
 * and waits for its base URL. queue() adds replies, requests() reads back what clients sent
 * (waiting for at least `min`), reset() clears both, stop() ends the program.
 */
export async function startFakeProvider(bin = process.env.VELTRANO_FAKEPROVIDER_BIN) {
  assert.ok(bin, "VELTRANO_FAKEPROVIDER_BIN must name the veltrano-fakeprovider executable");
  const child = spawn(bin, [], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve, reject) => {
    lines.once("line", resolve);
    exited.then(({ code, signal }) => reject(new Error(`${bin} exited (code ${code}, signal ${signal})\n${stderr}`)));
  });
  let url;
  try {
    url = (await within(firstLine, STARTUP_LIMIT_MS, `${bin} printed no URL`)).trim();
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  }
  lines.on("line", () => {});

  const control = async (method, route, body) => {
    const response = await fetch(`${url}${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(response.status, 200, `${method} ${route}: ${await response.clone().text()}`);
    return response.json();
  };
  return {
    url,
    openaiBase: `${url}/v1`,
    anthropicBase: url,
    stderr: () => stderr,
    queue: (replies) => control("POST", "/control/replies", replies),
    requests: ({ min = 0, timeoutMs = 5000 } = {}) =>
      control("GET", `/control/requests?min=${min}&timeout_ms=${timeoutMs}`),
    reset: () => control("POST", "/control/reset", {}),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return within(exited, STARTUP_LIMIT_MS, `${bin} did not exit after SIGTERM\n${stderr}`);
    },
  };
}

/** The Settings entry of the user's own server. */
export const CUSTOM = "Custom (OpenAI-compatible)";

/** Opens Settings and fills in the custom server's entry, then saves; returns the dialog and the entry. */
export async function setUpCustomServer(page, { baseUrl, key = "", models }) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByTestId("settings-dialog");
  const entry = dialog.getByRole("region", { name: CUSTOM });
  await entry.getByRole("button", { name: /^(Set Up|Edit Server)$/ }).click();
  await entry.getByLabel("Base URL").fill(baseUrl);
  if (key) await entry.getByLabel(`${CUSTOM} API key`).fill(key);
  await entry.getByLabel("Model names").fill(models.join("\n"));
  await entry.getByRole("button", { name: "Save" }).click();
  return { dialog, entry };
}

// ---- chats ----------------------------------------------------------------------------

/** The chat panel of the shown chat tab. */
export function chatOf(page) {
  return page.locator('[data-testid="chat-panel"]:visible');
}

/** Asks a question in the shown chat and waits until it shows. */
export async function ask(page, text) {
  const chat = chatOf(page);
  const field = chat.getByLabel("Message");
  await field.fill(text);
  await field.press("Enter");
  await chat.getByTestId("user-message").filter({ hasText: text }).waitFor();
}

/** Waits until the shown chat's turn has ended (the input takes questions again). */
export async function turnEnded(page) {
  await chatOf(page).locator('textarea[aria-label="Message"]:not([readonly])').waitFor();
}

// ---- a chat on the sample database ------------------------------------------------------

export const SAMPLE = "Sample Store (SQLite)";
export const CLIENTS = {
  openai: { provider: "openai", model: "GPT-4o" },
  anthropic: { provider: "anthropic", model: "Claude 3.5 Sonnet" },
};

/**
 * A test's world: the fake provider, the test host pointed at it, the page open on the sample
 * database with a key stored for `client`'s provider, and the first chat tab shown.
 */
export async function openChat(client = CLIENTS.openai) {
  const fake = await startFakeProvider();
  let app;
  try {
    app = await openApp({
      args: ["--provider-base", `openai=${fake.openaiBase}`, "--provider-base", `anthropic=${fake.anthropicBase}`],
    });
    await app.load();
    const { page } = app;
    await page.evaluate((provider) => window.veltranoBindings.app.App.StoreApiKey(provider, "sk-e2e-test"), client.provider);
    await cardOf(page, SAMPLE).click();
    await page.getByText(`Connect to ${SAMPLE}`).click();
    await openSessionId(page);
    await modelSettled(page, client);
    return {
      fake,
      app,
      page,
      async close() {
        await app.close();
        await fake.stop();
      },
    };
  } catch (error) {
    await app?.close();
    await fake.stop();
    throw error;
  }
}

/**
 * Waits until the shown chat has learnt which providers have a key and chosen `client`'s
 * model; a question asked before that would go to the default provider without a key.
 */
export async function modelSettled(page, client) {
  await chatOf(page)
    .locator(`button[aria-haspopup="menu"][data-provider="${client.provider}"]`)
    .filter({ hasText: client.model })
    .waitFor();
}

/** A scripted tool call for the fake provider's replies. */
export const tool = (name, input, id) => ({ name, input, ...(id ? { id } : {}) });
