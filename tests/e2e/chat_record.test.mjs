// The chat's record stays true: earlier answers never change when a server repeats tool call
// ids, text after a call is drawn after it, results keep the query's column order, a failed
// query says so once and shows its statement, a waiting card is found and answered from the
// keyboard, the view stays where the reader scrolled, and a provider's refusal says what to do.
import assert from "node:assert/strict";
import { test } from "node:test";
import { ask, chatOf, modelSettled, CLIENTS, openChat, shootBothThemes, tool, turnEnded } from "./support.mjs";

/** A row's text on one line, its error after " — ". */
const oneLine = (text) => text.replace(/\s+/g, " ").replace(/\s*—\s*/g, " — ").trim();

/** The rows of the shown chat's answers, as "Name summary" or "Name — error" texts, in order. */
async function rowTexts(chat) {
  const rows = chat.locator('[data-testid="tool-row"] > div:first-child, [data-testid="tool-error"]');
  return (await rows.allTextContents()).map(oneLine);
}

test("a server that repeats tool call ids never changes an earlier answer", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await fake.queue([
      { tool_calls: [tool("list_tables", {}, "call_0")] },
      { text: "Five tables." },
    ]);
    await ask(page, "What tables are there?");
    await chat.getByText("Five tables.").waitFor();
    await turnEnded(page);

    // The next question's calls carry the same id, twice in one reply.
    await fake.queue([
      {
        tool_calls: [
          tool("run_query", { sql: "SELECT name FROM categories ORDER BY id" }, "call_0"),
          tool("run_mutation", { sql: "DELETE FROM categories" }, "call_0"),
        ],
      },
      { text: "Left them alone." },
    ]);
    await ask(page, "Show the categories, then delete them");
    const card = chat.getByTestId("query-approval");
    await card.getByText("Query Approval Required").waitFor();
    await card.getByRole("button", { name: "Approve" }).click();
    await chat.getByText("Mutation Query - Approval Required").waitFor();
    await chat.getByTestId("query-approval").getByRole("button", { name: "Skip" }).click();
    await chat.getByText("Left them alone.").waitFor();
    await turnEnded(page);

    const rows = await rowTexts(chat);
    assert.equal(rows.length, 3, rows.join("\n"));
    assert.match(rows[0], /^List Tables\s*5 tables/);
    assert.match(rows[1], /^Run Query\s*\d+ rows/);
    assert.equal(rows[2], "Run Mutation — skipped by user");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-1-repeated-ids");

    // What the model was sent: every call under an id of its own, answered by its own result.
    const requests = await fake.requests({ min: 4 });
    const last = requests[3].json.messages;
    const calls = last.filter((m) => m.role === "assistant").flatMap((m) => (m.tool_calls ?? []).map((c) => c.id));
    assert.deepEqual(calls, ["call_0", "call_0_2", "call_0_3"]);
    const answered = last.filter((m) => m.role === "tool").map((m) => m.tool_call_id);
    assert.deepEqual(answered, calls);
  } finally {
    await world.close();
  }
});

for (const client of Object.values(CLIENTS)) {
  test(`text written after a tool call is drawn after it and sent back in that order (${client.provider})`, async () => {
    const world = await openChat(client);
    try {
      const { page, fake } = world;
      const chat = chatOf(page);
      await fake.queue([{ text: "Checking.", tool_calls: [tool("list_tables", {})] }, { text: "There are five tables." }]);
      await ask(page, "How many tables?");
      await chat.getByText("There are five tables.").waitFor();
      await turnEnded(page);

      const answer = chat.getByTestId("assistant-message");
      const top = async (locator) => (await locator.boundingBox()).y;
      const before = await top(answer.getByText("Checking."));
      const row = await top(answer.getByTestId("tool-row"));
      const after = await top(answer.getByText("There are five tables."));
      assert.ok(before < row && row < after, `drawn at ${before}, ${row}, ${after}`);
      await page.mouse.move(5, 5);
      await shootBothThemes(page, `trust-2-text-after-tool-${client.provider}`);

      // The follow-up carries the answer as it happened: text, call, result, text.
      await fake.queue([{ text: "Still five." }]);
      await ask(page, "And now?");
      await chat.getByText("Still five.").waitFor();
      const [request] = (await fake.requests({ min: 3 })).slice(2);
      const sent = request.json.messages.filter((m) => m.role !== "system");
      const flat =
        client.provider === "openai"
          ? sent.map((m) => (m.role === "tool" ? "tool" : `${m.role}:${m.content ?? ""}${m.tool_calls ? `+${m.tool_calls.length} call` : ""}`))
          : sent.map((m) => `${m.role}:${m.content.map((b) => (b.type === "text" ? b.text : b.type)).join("+")}`);
      const expected =
        client.provider === "openai"
          ? ["user:How many tables?", "assistant:Checking.+1 call", "tool", "assistant:There are five tables.", "user:And now?"]
          : ["user:How many tables?", "assistant:Checking.+tool_use", "user:tool_result", "assistant:There are five tables.", "user:And now?"];
      assert.deepEqual(flat, expected);
    } finally {
      await world.close();
    }
  });
}

test("a result keeps the query's column order, and a failed query says so once and shows its statement", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await chat.getByLabel("Run read-only queries without asking").click();
    await fake.queue([
      { tool_calls: [tool("run_query", { sql: "SELECT price, name, id FROM products ORDER BY id" })] },
      { tool_calls: [tool("run_query", { sql: "SELECT nope FROM products" })] },
      { text: "That column does not exist." },
    ]);
    await ask(page, "Prices?");
    await chat.getByText("That column does not exist.").waitFor();
    await turnEnded(page);

    const headers = await chat.getByTestId("result-table").locator("thead th .font-mono").allTextContents();
    assert.deepEqual(headers, ["price", "name", "id"]);
    await chat.getByText(/^\+\d+ more rows?$/).click();
    const pane = chat.getByTestId("result-pane");
    assert.deepEqual(await pane.locator("thead th .font-mono").allTextContents(), ["price", "name", "id"]);
    await chat.getByTestId("result-pane-backdrop").click({ position: { x: 20, y: 20 } });
    await pane.waitFor({ state: "detached" });

    const failed = chat.getByTestId("tool-error");
    assert.equal(oneLine(await failed.textContent()), "Run Query — query failed: no such column: nope");
    await chat.getByTitle("Show query").last().click();
    await chat.getByTestId("assistant-message").getByText("nope", { exact: false }).last().waitFor();
    assert.match(await chat.getByTestId("assistant-message").textContent(), /SELECT nope FROM products/);
  } finally {
    await world.close();
  }
});

test("a waiting card badges its tab, takes the focus from an empty input and answers Enter and Escape", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await fake.queue([
      { tool_calls: [tool("run_query", { sql: "SELECT name FROM categories ORDER BY id" })] },
      { tool_calls: [tool("run_mutation", { sql: "DELETE FROM categories" })] },
      { text: "Nothing deleted." },
    ]);
    await ask(page, "Show the categories");
    const card = chat.getByTestId("query-approval");
    await card.getByText("Query Approval Required").waitFor();
    // The input was emptied by the question, so the card has the focus.
    assert.equal(await card.evaluate((node) => node === document.activeElement), true);

    // Another tab: the waiting chat's tab says it waits.
    await page.getByTestId("main-pane").getByRole("button", { name: "New session" }).click();
    await modelSettled(page, CLIENTS.openai);
    const firstTab = page.getByRole("tab").first();
    await firstTab.getByTestId("approval-badge").waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-4-approval-badge");
    await firstTab.click();

    await card.focus();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-4-card-focused");
    await page.keyboard.press("Enter");
    await chat.getByTestId("tool-row").filter({ hasText: "Run Query" }).getByText(/\d+ rows/).waitFor();

    const mutation = chat.getByTestId("query-approval");
    await mutation.getByText("Mutation Query - Approval Required").waitFor();
    await page.keyboard.press("Escape");
    await chat.getByText("Nothing deleted.").waitFor();
    await turnEnded(page);
    assert.equal(oneLine(await chat.getByTestId("tool-error").textContent()), "Run Mutation — skipped by user");
    assert.equal(await page.getByTestId("approval-badge").count(), 0);
  } finally {
    await world.close();
  }
});

test("the view follows the stream only from the bottom, and Jump to latest brings it back", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    const lines = Array.from({ length: 80 }, (_, i) => `Line ${i + 1} of a long answer.\n\n`);
    await fake.queue([{ text: lines, delay_ms: 40 }]);
    await ask(page, "Tell me everything");
    const scroller = chat.getByTestId("chat-scroller");
    await chat.getByText("Line 30 of a long answer.").waitFor();
    // The reader turns the wheel up to the question.
    await scroller.evaluate((node) => {
      node.dispatchEvent(new WheelEvent("wheel", { deltaY: -5000, bubbles: true, cancelable: true }));
      node.scrollTop = 0;
    });
    await chat.getByRole("button", { name: "Jump to latest" }).waitFor();
    const held = await scroller.evaluate((node) => node.scrollTop);
    assert.equal(held, 0);
    await chat.getByText("Line 60 of a long answer.").waitFor();
    assert.equal(await scroller.evaluate((node) => node.scrollTop), held, "the view stayed where the reader put it");

    await chat.getByRole("button", { name: "Jump to latest" }).click();
    await chat.getByText("Line 80 of a long answer.").waitFor();
    await turnEnded(page);
    const gap = await scroller.evaluate((node) => node.scrollHeight - node.scrollTop - node.clientHeight);
    assert.ok(gap <= 32, `the view followed to the end (${gap}px short)`);
    assert.equal(await chat.getByRole("button", { name: "Jump to latest" }).count(), 0);
  } finally {
    await world.close();
  }
});

test("a refused key says so in plain words, opens Settings, and Retry asks the same question again", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await fake.queue([{ status: 401, message: "Incorrect API key provided" }]);
    await ask(page, "How many customers?");
    const box = chat.getByTestId("chat-error");
    await box.waitFor();
    await turnEnded(page);
    assert.equal(await box.getByTestId("chat-error-text").textContent(), "The API key for OpenAI was refused. Check it in Settings.");
    assert.equal(await box.getByTestId("chat-error-detail").textContent(), "Incorrect API key provided");
    assert.equal(await chat.getByTestId("assistant-message").count(), 0, "no empty answer is left behind");
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "trust-7-provider-error");

    await box.getByRole("button", { name: "Open Settings" }).click();
    await page.getByTestId("settings-dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("settings-dialog").waitFor({ state: "detached" });

    await fake.queue([{ text: "There are 20 customers." }]);
    await box.getByRole("button", { name: "Retry" }).click();
    await chat.getByText("There are 20 customers.").waitFor();
    await turnEnded(page);
    assert.equal(await chat.getByTestId("user-message").count(), 1, "the question is not repeated");
    assert.equal(await chat.getByTestId("chat-error").count(), 0);
    const requests = await fake.requests({ min: 2 });
    assert.deepEqual(
      requests[1].json.messages.filter((m) => m.role === "user").map((m) => m.content),
      ["How many customers?"],
    );
  } finally {
    await world.close();
  }
});
