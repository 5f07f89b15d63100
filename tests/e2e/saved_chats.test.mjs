// The user's own server asked from a chat, and chats kept across a restart of the test host:
// reopened whole from History, followed up, and deleted.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  ask,
  cardOf,
  chatOf,
  openApp,
  openSessionId,
  setUpCustomServer,
  shootBothThemes,
  startFakeProvider,
  turnEnded,
} from "./support.mjs";

const SAMPLE = "Sample Store (SQLite)";

async function connectToSample(page) {
  await cardOf(page, SAMPLE).click();
  await page.getByText(`Connect to ${SAMPLE}`).click();
  await openSessionId(page);
}

test("a model of the custom server streams its answer into the chat", async () => {
  const fake = await startFakeProvider();
  const app = await openApp();
  try {
    await app.load();
    const { page } = app;
    const { entry } = await setUpCustomServer(page, { baseUrl: `${fake.url}/local/v1`, models: ["llama3.1:8b"] });
    await entry.getByText("Configured").waitFor();
    await page.keyboard.press("Escape");
    await connectToSample(page);

    // No service has a key, so the menu settles on the custom server's model.
    const chat = chatOf(page);
    await chat.getByRole("button", { name: "llama3.1:8b", exact: true }).click();
    const item = chat.getByRole("menuitem", { name: /llama3\.1:8b/ });
    assert.equal(await item.getByText("Custom", { exact: true }).count(), 1, "listed under Custom");
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);

    await fake.queue([{ text: ["Hello ", "from ", "**your own** ", "server."], delay_ms: 150, usage: { input: 12, output: 5 } }]);
    await ask(page, "Say hello");
    const answer = chat.getByTestId("assistant-message").last();
    await answer.getByText("Hello from").waitFor();
    await turnEnded(page);
    assert.equal(await answer.locator("strong").textContent(), "your own");
    assert.equal(await chat.getByTestId("token-usage").textContent(), "12 in · 5 out");

    const [request] = await fake.requests({ min: 1 });
    assert.equal(request.path, "/local/v1/chat/completions");
    assert.equal(request.json.model, "llama3.1:8b");
    assert.equal(request.headers.authorization, undefined, "no key, no Authorization header");
  } finally {
    await app.close();
    await fake.stop();
  }
});

test("a chat with a tool call survives a restart: reopened whole from History, followed up, then deleted", async () => {
  const fake = await startFakeProvider();
  const home = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-home-"));
  const args = ["--provider-base", `openai=${fake.openaiBase}`];
  let app;
  try {
    app = await openApp({ args, home });
    await app.load();
    let { page } = app;
    await page.evaluate(() => window.veltranoBindings.app.App.StoreApiKey("openai", "sk-e2e-saved"));
    await connectToSample(page);
    await chatOf(page).getByRole("button", { name: "GPT-4o", exact: true }).waitFor();
    await fake.queue([
      { tool_calls: [{ name: "list_tables", input: {} }], usage: { input: 900, output: 20 } },
      { text: "The store has **five** tables.", usage: { input: 1100, output: 12 } },
    ]);
    await ask(page, "List all tables");
    await turnEnded(page);
    await chatOf(page).getByTestId("tool-row").filter({ hasText: "List Tables" }).getByText("5 tables").waitFor();

    // A second chat that stays unanswered is saved too once it has a question.
    await page.getByTestId("sidebar").getByRole("button", { name: "New session" }).click();
    await fake.queue([{ text: "Seven orders." }]);
    await ask(page, "How many orders are pending?");
    await turnEnded(page);

    // Restart with the same HOME.
    assert.equal((await app.server.stop()).code, 0, app.explain());
    await app.close();
    app = await openApp({ args, home });
    await app.load();
    page = app.page;
    await connectToSample(page);
    const sidebar = page.getByTestId("sidebar");
    await sidebar.getByRole("button", { name: "History" }).click();
    const saved = sidebar.getByTestId("saved-chat-list");
    await saved.getByText("List all tables").waitFor();
    const labels = await saved.locator("[data-saved-chat-id] button span span:first-child").allTextContents();
    assert.deepEqual(labels, ["How many orders are pending?", "List all tables"], "newest first");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "history-saved-chats");

    // The search reads message texts too.
    const search = sidebar.getByPlaceholder("Search sessions…");
    await search.fill("five");
    await saved.getByText("How many orders are pending?").waitFor({ state: "detached" });
    await saved.getByText("List all tables").waitFor();
    await search.fill("");

    await saved.getByText("List all tables").click();
    const chat = chatOf(page);
    await chat.getByTestId("tool-row").filter({ hasText: "List Tables" }).getByText("5 tables").waitFor();
    await chat.getByText("five").waitFor();
    assert.equal(await chat.getByTestId("token-usage").textContent(), "1,100 in · 12 out · 128K ctx");
    await saved.getByText("List all tables").waitFor({ state: "detached" });

    await fake.reset();
    await fake.queue([{ text: "There are 8 products." }]);
    await ask(page, "And how many products?");
    await chat.getByText("There are 8 products.").waitFor();
    await turnEnded(page);
    const [followUp] = await fake.requests({ min: 1 });
    const messages = followUp.json.messages.filter((m) => m.role !== "system");
    assert.deepEqual(
      messages.map((m) => m.role),
      // The answer's text came after its call's result, and goes back after it.
      ["user", "assistant", "tool", "assistant", "user"],
      JSON.stringify(messages),
    );
    assert.equal(messages[0].content, "List all tables");
    assert.match(messages[2].content, /products/);
    assert.equal(messages.at(-1).content, "And how many products?");
    await shootBothThemes(page, "history-reopened-chat");

    // Delete the other saved chat from its row menu.
    const other = saved.locator("[data-saved-chat-id]").filter({ hasText: "How many orders are pending?" });
    await other.hover();
    await other.getByRole("button", { name: "Actions for How many orders are pending?" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await other.waitFor({ state: "detached" });
    const left = await page.evaluate(async () => {
      const list = await window.veltranoBindings.app.App.ListSavedChats(1, "");
      return (list ?? []).map((c) => c.label);
    });
    assert.deepEqual(left, ["List all tables"]);
  } finally {
    await app?.close();
    await fake.stop();
    await rm(home, { recursive: true, force: true });
  }
});
