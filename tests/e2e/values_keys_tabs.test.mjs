// Reading values, moving by keyboard, finding tabs, and work that outlives the page: values
// shown whole (uuids, dates with milliseconds, bytes, JSON) and opened in the full-value
// window; Escape closing the topmost overlay with the focus coming back; a tab bar with more
// tabs than fit; both themes on every surface; a reload that stops and saves a running chat.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import {
  ask,
  cardOf,
  chatOf,
  openApp,
  openSessionId,
  runSql,
  shootBothThemes,
  startFakeProvider,
  testServer,
  turnEnded,
} from "./support.mjs";

const SAMPLE = "Sample Store (SQLite)";
const postgres = testServer("postgres");
const run = promisify(execFile);

const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const DOC = { name: "Ada", tags: ["x", "y"], nested: { deep: { deeper: 1 } } };
// A value of about 2 MB made of words: the window must open it without laying it all out.
const BIG_WORDS = 350_000;

async function connectTo(page, name) {
  await cardOf(page, name).click();
  await page.getByText(`Connect to ${name}`).click();
  return openSessionId(page);
}

async function saveConnection(page, input, password = "") {
  await page.evaluate(([i, p]) => window.veltranoBindings.app.App.CreateConnection(i, p), [input, password]);
}

const tableRow = (page, name) => page.getByTestId("table-list").getByRole("button", { name, exact: true });

/** The cell of `column` in the grid's row `index` (from 0). */
function cell(page, index, column) {
  return page.evaluateHandle(
    ([row, name]) => {
      const grid = document.querySelector('[data-testid="table-grid"]');
      const at = [...grid.querySelectorAll("thead th")].findIndex((th) => th.dataset.column === name);
      return grid.querySelectorAll("tbody tr")[row].children[at];
    },
    [index, column],
  );
}

/** Opens the full value of a cell and returns the dialog. */
async function openFullValue(page, index, column) {
  const td = (await cell(page, index, column)).asElement();
  await td.hover();
  await (await td.$('button[aria-label="Show full value"]')).click();
  const dialog = page.getByRole("dialog", { name: "Full value" });
  await dialog.waitFor();
  return dialog;
}

const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);

// The dialog hands the focus back in the task after it unmounts, so a check made the moment it
// is gone can still see the body: wait a moment for it, and name what has the focus if it never comes.
async function focusReturnsTo(page, label) {
  try {
    await page.waitForFunction((want) => document.activeElement?.getAttribute("aria-label") === want, label, { timeout: 5000 });
  } catch {
    assert.equal(await focusedLabel(page), label, "the focus is back on the cell's button");
  }
}

test("values whole: uuid, date with milliseconds, JSON folded, a 2 MB text opened in pieces; Escape gives the focus back", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-values-"));
  const file = path.join(folder, "values.db");
  await run("sqlite3", [
    file,
    `CREATE TABLE readings (id INTEGER PRIMARY KEY, ref TEXT, taken DATETIME, doc TEXT, body TEXT);
     INSERT INTO readings VALUES (1, '${UUID}', '2024-10-01 09:15:00.123', '${JSON.stringify(DOC)}', 'a short note');
     INSERT INTO readings VALUES (2, '7c9e6679-7425-40de-944b-e07fc1f90ae7', '2024-10-02 18:00:00', '[]',
       replace(hex(zeroblob(${BIG_WORDS})), '00', 'lorem '));`,
  ]);
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(app.server.url).origin });
    await saveConnection(page, { name: "Values", type: "sqlite", database: file });
    await app.reload();
    await connectTo(page, "Values");
    await tableRow(page, "readings").click();
    await page.getByTestId("rows-range").filter({ hasText: /^Rows 1–2 of 2$/ }).waitFor();

    const ref = (await cell(page, 0, "ref")).asElement();
    assert.equal(await ref.textContent(), UUID, "the uuid whole");
    assert.equal(await (await ref.$('[data-cell="uuid"]')).getAttribute("title"), UUID, "and on hover");
    assert.equal(await (await cell(page, 0, "taken")).asElement().textContent(), "2024-10-0109:15:00.123Z");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-16-values");

    // JSON: pretty-printed, deeper levels folded until opened; Copy gives the pretty text.
    let dialog = await openFullValue(page, 0, "doc");
    const deep = dialog.getByRole("button", { name: "Unfold deep" });
    await deep.waitFor();
    assert.equal(await dialog.getByText('"deeper": ').count(), 0, "folded");
    await shootBothThemes(page, "trust-16-json");
    await deep.click();
    await dialog.getByText('"deeper": ').waitFor();
    await dialog.getByRole("button", { name: "Copy" }).click();
    await dialog.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), JSON.stringify(DOC, null, 2));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await focusReturnsTo(page, "Show full value");

    // 2 MB of words: the first piece at once, more as the reader scrolls; words wrap whole.
    // Measured once for the record, from the click to the first frame that shows the text.
    const td = (await cell(page, 1, "body")).asElement();
    await td.hover();
    const openedMs = await td.evaluate(
      (element) =>
        new Promise((resolve) => {
          const started = performance.now();
          element.querySelector('button[aria-label="Show full value"]').click();
          const shown = () =>
            document.querySelector('[data-testid="full-value-body"] pre')
              ? requestAnimationFrame(() => resolve(performance.now() - started))
              : requestAnimationFrame(shown);
          shown();
        }),
    );
    console.log(`full-value window with a ${(BIG_WORDS * 6) / 1e6} MB text painted ${Math.round(openedMs)} ms after the click`);
    dialog = page.getByRole("dialog", { name: "Full value" });
    const body = dialog.getByTestId("full-value-body");
    await body.locator("pre").waitFor();
    const shownLength = () => body.locator("pre").evaluate((pre) => pre.textContent.length);
    const first = await shownLength();
    assert.ok(first < BIG_WORDS * 6, `only a first piece is laid out (${first} characters)`);
    await body.evaluate((box) => box.scrollTo(0, box.scrollHeight));
    await page.waitForFunction((n) => document.querySelector('[data-testid="full-value-body"] pre').textContent.length > n, first);
    const style = await body.locator("pre").evaluate((pre) => {
      const s = getComputedStyle(pre);
      return { wrap: s.overflowWrap, breakWord: s.wordBreak, space: s.whiteSpace };
    });
    assert.deepEqual(style, { wrap: "break-word", breakWord: "normal", space: "pre-wrap" });
    assert.equal(await dialog.evaluate((box) => getComputedStyle(box).resize), "both");
    const box = await dialog.boundingBox();
    assert.ok(box.width >= 900 && box.height >= 600, `large: ${box.width}×${box.height}`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  } finally {
    await app.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test("PostgreSQL: bytea as hex with its size, uuid whole, timestamptz with milliseconds", { skip: !postgres && "no PostgreSQL test server" }, async () => {
  const table = `shown_${process.pid}`;
  await runSql(postgres, `DROP TABLE IF EXISTS ${table}`);
  await runSql(
    postgres,
    `CREATE TABLE ${table} (id integer PRIMARY KEY, ref uuid, logo bytea, doc jsonb, at timestamptz);
     INSERT INTO ${table} VALUES (1, '${UUID}', '\\x89504e470d0a1a0a', '{"a": [1, 2]}', '2024-10-01 09:15:00.123+00')`,
  );
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    await saveConnection(
      page,
      { name: "Shown (PostgreSQL)", type: "postgres", host: postgres.host, port: postgres.port, database: postgres.database, username: postgres.user },
      postgres.password,
    );
    await app.reload();
    await connectTo(page, "Shown (PostgreSQL)");
    await tableRow(page, table).click();
    await page.getByTestId("rows-range").filter({ hasText: /^Rows 1–1 of 1$/ }).waitFor();
    const text = async (column) => (await cell(page, 0, column)).asElement().textContent();
    assert.equal(await text("ref"), UUID);
    assert.equal(await text("logo"), "0x89504E47… (8 bytes)");
    assert.match(await text("at"), /^2024-10-\d\d\d\d:\d\d:00\.123/);
    const chips = await page.locator("thead th [data-type]").evaluateAll((els) => els.map((el) => el.dataset.type));
    assert.deepEqual(chips, ["number", "uuid", "binary", "json", "datetime"]);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-16-postgres");

    const dialog = await openFullValue(page, 0, "logo");
    assert.equal(await dialog.getByTestId("full-value-body").textContent(), "00000000  89 50 4E 47 0D 0A 1A 0A");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  } finally {
    await app.close();
    await runSql(postgres, `DROP TABLE IF EXISTS ${table}`);
  }
});

/** The fake provider, the test host pointed at it, and the sample database open with a key for OpenAI. */
async function openWorkspace({ viewport } = {}) {
  const fake = await startFakeProvider();
  let app;
  try {
    app = await openApp({ args: ["--provider-base", `openai=${fake.openaiBase}`], ...(viewport ? { viewport } : {}) });
    await app.load();
    await app.page.evaluate(() => window.veltranoBindings.app.App.StoreApiKey("openai", "sk-e2e-test"));
    await connectTo(app.page, SAMPLE);
    await chatOf(app.page).locator('button[aria-haspopup="menu"][data-provider="openai"]').waitFor();
    return { fake, app, page: app.page, close: async () => { await app.close(); await fake.stop(); } };
  } catch (error) {
    await app?.close();
    await fake.stop();
    throw error;
  }
}

test("Escape closes the topmost of result pane, full value and model menu; the approval card and Stop in both themes", async () => {
  const world = await openWorkspace();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);

    // The model menu.
    const modelButton = chat.locator('button[aria-haspopup="menu"]');
    await modelButton.click();
    await chat.getByRole("menu").waitFor();
    await page.keyboard.press("Escape");
    await chat.getByRole("menu").waitFor({ state: "detached" });
    assert.equal(await modelButton.evaluate((button) => button === document.activeElement), true);

    // A query waiting on its card while the turn runs: Approve primary, Skip outlined, Stop shown.
    await fake.queue([
      { tool_calls: [{ name: "run_query", input: { sql: "SELECT id, name, description FROM products" } }] },
      { text: "Here they are." },
    ]);
    await ask(page, "Show the products");
    const card = chat.getByTestId("query-approval");
    await card.waitFor();
    await chat.getByRole("button", { name: "Stop" }).waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-15-approval");
    for (const dark of [false, true]) {
      await page.evaluate((on) => document.documentElement.classList.toggle("dark", on), dark);
      const look = await card.evaluate((element) => {
        const colour = (name) => getComputedStyle([...element.querySelectorAll("button")].find((b) => b.textContent === name)).backgroundColor;
        return { approve: colour("Approve"), skip: colour("Skip") };
      });
      const primary = await page.evaluate(() => {
        const probe = document.createElement("span");
        probe.className = "bg-primary";
        document.body.append(probe);
        const colour = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return colour;
      });
      assert.equal(look.approve, primary, `Approve is the primary button (${dark ? "dark" : "light"})`);
      assert.equal(look.skip, "rgba(0, 0, 0, 0)", "Skip is outlined");
      const stop = await chat.getByRole("button", { name: "Stop" }).evaluate((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b.closest('[data-testid="chat-panel"]')).backgroundColor]);
      assert.notEqual(stop[0], stop[1], "Stop stands out from the chat behind it");
    }
    await page.evaluate(() => document.documentElement.classList.remove("dark"));
    await card.getByRole("button", { name: "Approve" }).click();
    await turnEnded(page);

    // The result pane, and the full value opened inside it: Escape closes the window first.
    const opener = chat.getByTestId("tool-row").getByRole("button", { name: /^Run Query/ });
    await opener.click();
    const pane = chat.getByTestId("result-pane");
    await pane.waitFor();
    const longValue = pane.getByRole("button", { name: "Show full value" }).first();
    await longValue.hover();
    await longValue.click();
    const dialog = page.getByRole("dialog", { name: "Full value" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await pane.count(), 1, "the pane stays while the window above it closes");
    await page.keyboard.press("Escape");
    await pane.waitFor({ state: "detached" });
    assert.equal(await opener.evaluate((button) => button === document.activeElement), true, "focus back on the row");

    // Settings from the top bar: closed with Escape, the focus goes back to its button.
    const settings = page.getByRole("button", { name: "Settings", exact: true });
    await settings.click();
    await page.getByTestId("settings-dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("settings-dialog").waitFor({ state: "detached" });
    assert.equal(await settings.evaluate((button) => button === document.activeElement), true);

    // Every surface in the dark theme: sidebar, top bar, tab bar, grid.
    await tableRow(page, "products").click();
    await page.getByTestId("table-grid").waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-15-table");
  } finally {
    await world.close();
  }
});

test("tabs: the active one stays in view, a list of all tabs when they overflow, middle click closes", async () => {
  const world = await openWorkspace({ viewport: { width: 1024, height: 640 } });
  try {
    const { page } = world;
    const strip = page.getByRole("tablist");
    const newTab = strip.locator("xpath=..").getByRole("button", { name: "New session", exact: true });
    assert.equal(await page.getByRole("button", { name: "All tabs" }).count(), 0, "no list while all fit");
    for (let i = 0; i < 14; i++) await newTab.click();
    const tabs = strip.getByRole("tab");
    assert.equal(await tabs.count(), 15);

    const inView = async (tab) => {
      const [outer, inner] = [await strip.boundingBox(), await tab.boundingBox()];
      return inner.x >= outer.x - 1 && inner.x + inner.width <= outer.x + outer.width + 1;
    };
    const active = strip.locator('[role="tab"][aria-selected="true"]');
    assert.equal(await active.count(), 1);
    assert.ok(await inView(active), "the new tab is in view");

    const list = page.getByRole("button", { name: "All tabs" });
    await list.click();
    const items = page.getByRole("menuitem");
    assert.equal(await items.count(), 15);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-14-tab-list");
    await items.first().click();
    assert.equal(await tabs.first().getAttribute("aria-selected"), "true");
    assert.ok(await inView(tabs.first()), "the chosen tab is scrolled into view");

    await tabs.nth(1).click({ button: "middle" });
    assert.equal(await tabs.count(), 14);
    assert.equal(await tabs.first().getAttribute("aria-selected"), "true", "closing another tab keeps the active one");
  } finally {
    await world.close();
  }
});

test("a reload stops the running turn and keeps the chat as it stood", async () => {
  const world = await openWorkspace();
  try {
    const { page, fake, app } = world;
    await fake.queue([{ stall: true }]);
    await ask(page, "Count the orders");
    await fake.requests({ min: 1 });
    await app.reload();
    // The old page asked for the stop as it went; the turn ended on the backend.
    await page.waitForFunction(() => true);
    const deadline = Date.now() + 10_000;
    while (!app.server.stderr().includes("turn stopped") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.match(app.server.stderr(), /\[App\] StopChat: sessionId=\S+/, app.explain());
    assert.match(app.server.stderr(), /turn stopped/, app.explain());

    await connectTo(page, SAMPLE);
    const sidebar = page.getByTestId("sidebar");
    await sidebar.getByRole("button", { name: "History" }).click();
    await sidebar.getByTestId("saved-chat-list").getByText("Count the orders").waitFor();
  } finally {
    await world.close();
  }
});
