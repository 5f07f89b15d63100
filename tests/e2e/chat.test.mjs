// Chat tabs against veltrano-testhost and the stand-in model provider: tool rows, approval
// cards, the result pane, follow-up questions on both client kinds, errors, two chats at
// once, and answers that must not reach outside the page.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { test } from "node:test";
import { ask, chatOf, CLIENTS, modelSettled, openChat, shootBothThemes, tool, turnEnded } from "./support.mjs";

test("a turn with tools: list tables, an approved query with its preview and pane, a Markdown answer", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await chat.getByText("Chat with your database").waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chat-empty");

    await fake.queue([
      { tool_calls: [tool("list_tables", {})], usage: { input: 1200, output: 30 } },
      { tool_calls: [tool("run_query", { sql: "SELECT * FROM products" })], usage: { input: 1500, output: 40 } },
      {
        text: "Here are the **products**:\n\n| name | price |\n| :- | -: |\n| Laptop | 999.00 |\n| Mouse | 19.99 |\n\n- cheapest: Mouse\n- dearest: Laptop\n",
        usage: { input: 2345, output: 67 },
      },
    ]);
    await ask(page, "List all tables");

    const listRow = chat.getByTestId("tool-row").filter({ hasText: "List Tables" });
    await listRow.getByText("5 tables").waitFor();

    const card = chat.getByTestId("query-approval");
    await card.getByText("Query Approval Required").waitFor();
    // The card shows the statement that runs, with the row limit the tool adds.
    assert.match(await card.locator("pre").textContent(), /^SELECT \* FROM products LIMIT \d+$/);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chat-approval");
    await card.getByRole("button", { name: "Approve" }).click();

    const queryRow = chat.getByTestId("tool-row").filter({ hasText: "Run Query" });
    const preview = queryRow.getByTestId("result-table");
    await preview.waitFor();
    assert.equal(await preview.locator("tbody tr").count(), 5);
    const more = preview.getByText(/^\+\d+ more rows?$/);
    const hidden = Number((await more.textContent()).match(/\d+/)[0]);

    await chat.getByText("dearest: Laptop").waitFor();
    await turnEnded(page);
    assert.equal(await chat.getByTestId("query-approval").count(), 0);
    assert.match(await chat.getByTestId("token-usage").textContent(), /^2,345 in · 67 out · 128K ctx$/);
    const answer = chat.getByTestId("assistant-message").locator(".chat-markdown table");
    assert.equal(await answer.locator("tbody tr").count(), 2);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chat-markdown-answer");

    await more.click();
    const pane = chat.getByTestId("result-pane");
    await pane.waitFor();
    // The pane's grid draws only the rows in view: it counts every row for assistive technology.
    assert.equal(await pane.getByRole("grid").getAttribute("aria-rowcount"), String(5 + hidden + 1));
    await pane.getByText(`${5 + hidden} rows`).waitFor();
    await page.waitForTimeout(300);
    await shootBothThemes(page, "chat-result-pane");

    const download = page.waitForEvent("download");
    await pane.getByRole("button", { name: "Export" }).click();
    const file = await download;
    assert.match(file.suggestedFilename(), /\.csv$/);

    await chat.getByTestId("result-pane-backdrop").click({ position: { x: 20, y: 20 } });
    await pane.waitFor({ state: "detached" });

    // The model saw the page's question and the database's answers.
    const requests = await fake.requests({ min: 3 });
    assert.equal(requests.length, 3);
    assert.equal(requests[0].headers.authorization, "Bearer sk-e2e-test");
  } finally {
    await world.close();
  }
});

test("a skipped query shows the error pill with 'skipped by user'", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await fake.queue([{ tool_calls: [tool("run_query", { sql: "SELECT * FROM customers" })] }, { text: "Understood." }]);
    await ask(page, "Show customers");
    await chat.getByTestId("query-approval").getByRole("button", { name: "Skip" }).click();
    const pill = chat.getByTestId("tool-error");
    await pill.waitFor();
    assert.match(await pill.textContent(), /Run Query\s*— skipped by user/);
    await chat.getByText("Understood.").waitFor();
    await turnEnded(page);
  } finally {
    await world.close();
  }
});

for (const client of Object.values(CLIENTS)) {
  test(`a follow-up question after a tool turn succeeds (${client.provider})`, async () => {
    const world = await openChat(client);
    try {
      const { page, fake } = world;
      const chat = chatOf(page);
      await fake.queue([
        { tool_calls: [tool("list_tables", {})] },
        { text: "There are five tables." },
        { text: "The biggest is orders." },
      ]);
      await ask(page, "List all tables");
      await chat.getByText("There are five tables.").waitFor();
      await turnEnded(page);
      await ask(page, "Which one is the biggest?");
      await chat.getByText("The biggest is orders.").waitFor();
      await turnEnded(page);
      assert.equal(await chat.getByTestId("chat-error").count(), 0);

      // The follow-up carried the earlier call together with its result.
      const requests = await fake.requests({ min: 3 });
      const sent = JSON.stringify(requests[2].json);
      assert.ok(sent.includes("list_tables"), sent);
      assert.ok(sent.includes("order_items"), "the earlier result travels with the history");
    } finally {
      await world.close();
    }
  });
}

test("two chat tabs keep their own conversations while one streams in the background", async () => {
  const world = await openChat();
  try {
    const { page, fake } = world;
    await fake.queue([
      { text: ["slow ", "answer ", "for ", "the ", "first ", "chat"], delay_ms: 250 },
      { text: "quick answer for the second chat" },
    ]);
    await ask(page, "first question");
    await page.getByTestId("main-pane").getByRole("button", { name: "New session", exact: true }).click();
    await chatOf(page).getByText("Chat with your database").waitFor();
    await modelSettled(page, CLIENTS.openai);
    await ask(page, "second question");
    const second = chatOf(page);
    await second.getByText("quick answer for the second chat").waitFor();
    await turnEnded(page);

    await page.getByRole("tab", { name: /New session 1/ }).click();
    const first = chatOf(page);
    await first.getByText("slow answer for the first chat").waitFor();
    await turnEnded(page);
    assert.equal(await first.getByText("second question").count(), 0);
    assert.equal(await first.getByText("quick answer for the second chat").count(), 0);
    await page.getByRole("tab", { name: /New session 2/ }).click();
    assert.equal(await chatOf(page).getByText("first question").count(), 0);
  } finally {
    await world.close();
  }
});

test("an image in an answer is never fetched", async () => {
  let hits = 0;
  const bait = createServer((request, response) => {
    hits += 1;
    response.writeHead(200, { "content-type": "image/png" }).end();
  });
  await new Promise((resolve) => bait.listen(0, "127.0.0.1", resolve));
  const address = `http://127.0.0.1:${bait.address().port}/leak?d=secret`;
  const world = await openChat();
  try {
    const { page, fake } = world;
    const chat = chatOf(page);
    await fake.queue([{ text: [`Here: ![x](${address}) and <img src="${address}&html=1"> done.`] }]);
    await ask(page, "Show me a chart");
    await chat.getByText("done.", { exact: false }).waitFor();
    await turnEnded(page);
    await page.waitForTimeout(500);
    assert.equal(await chat.locator("img").count(), 0);
    assert.equal(await chat.getByRole("link", { name: address }).count(), 1, "the address is shown as a link");
    assert.equal(hits, 0, "no request reached the image's address");
  } finally {
    await world.close();
    bait.close();
  }
});

test("Stop during a streamed answer keeps the partial answer marked Stopped, and the next question carries it", async () => {
  const world = await openChat();
  try {
    const { page, fake, app } = world;
    const chat = chatOf(page);
    const pieces = Array.from({ length: 60 }, (_, i) => `part${i} `);
    await fake.queue([{ text: pieces, delay_ms: 200 }]);
    await ask(page, "Tell me everything");
    await chat.getByText(/part3 /).waitFor();
    await chat.getByRole("button", { name: "Stop", exact: true }).click();
    const answer = chat.getByTestId("assistant-message");
    await answer.getByTestId("stopped-mark").waitFor();
    await turnEnded(page);
    const partial = (await answer.locator(".chat-markdown").textContent()).trim();
    assert.match(partial, /^part0 part1 part2 part3/);
    assert.ok(!partial.includes("part59"), "the rest of the answer never came");
    assert.match(app.server.stderr(), /\[AgentLoop\] turn stopped sessionId=/);
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "chat-stopped-answer");

    await fake.queue([{ text: "Picking up where I left off." }]);
    await ask(page, "Go on");
    await chat.getByText("Picking up where I left off.").waitFor();
    await turnEnded(page);
    const requests = await fake.requests({ min: 2 });
    const carried = requests[1].json.messages.find((message) => message.role === "assistant");
    assert.ok(carried, "the stopped answer travels with the next question");
    assert.equal(carried.content.trim(), partial);
    assert.equal(await chat.getByTestId("stopped-mark").count(), 1, "only the stopped answer is marked");
  } finally {
    await world.close();
  }
});

test("with 'Run read-only queries without asking' on, a query runs without a card and a change still asks", async () => {
  const world = await openChat();
  try {
    const { page, fake, app } = world;
    const chat = chatOf(page);
    const toggle = chat.getByRole("switch", { name: "Run read-only queries without asking" });
    assert.equal(await toggle.getAttribute("aria-checked"), "false");
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-checked"), "true");
    await fake.queue([
      { tool_calls: [tool("run_query", { sql: "SELECT name FROM products ORDER BY name" })] },
      { tool_calls: [tool("run_mutation", { sql: "DELETE FROM products" })] },
      { text: "Left it alone." },
    ]);
    await ask(page, "Products, then delete them");
    await chat.getByTestId("tool-row").filter({ hasText: "Run Query" }).getByTestId("result-table").waitFor();
    const card = chat.getByTestId("query-approval");
    await card.getByText("Mutation Query - Approval Required").waitFor();
    assert.equal(await card.count(), 1, "only the change asks");
    await card.getByRole("button", { name: "Skip" }).click();
    await chat.getByText("Left it alone.").waitFor();
    await turnEnded(page);
    assert.match(app.server.stderr(), /runs without approval \(autoApproveReads\)/);
    const requests = await fake.requests({ min: 1 });
    assert.ok(requests.length >= 1);
  } finally {
    await world.close();
  }
});
